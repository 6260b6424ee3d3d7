; The Windows installer of Dovrix, built by makensis from installer/CMakeLists.txt: one
; dovrix-setup-VERSION.exe holding the window (dovrix.exe), dovrixctl.exe and the keeper
; dovrixd.exe. Installs for the whole machine into Program Files (a folder in it only, since the
; service runs dovrixd.exe from there as LocalSystem) with a Start-menu entry for the
; window, an entry in "Programs and Features" and an uninstaller; on request also a start of the
; window at log-on (HKLM Run) and the keeper service. %ProgramData%\Dovrix, the keeper's settings
; folder, is given its own access list by `dovrixd --secure-folders` (Debian's NSIS has no plug-in
; for access lists). The uninstaller takes away what was added and leaves the user's settings
; (HKCU\Software\Dovrix, %ProgramData%\Dovrix).
;
; Silent use: dovrix-setup-VERSION.exe /S [/LOGON=1] [/SERVICE=1] [/D=folder]
;   /LOGON=1    start the window at log-on (for "Hide on startup")
;   /SERVICE=1  install and start the keeper service with the settings of
;               %ProgramData%\Dovrix\dovrixd.conf (port, period and relay in it)
; /LOGON=0 and /SERVICE=0 leave them out in the interactive installer too (they are off unless
; asked for). An installer that could not install or start the service ends with exit code 2, as
; does one given a folder outside Program Files or one that could not secure the settings folder.
;
; Defined by the build: VERSION, OUTFILE, DOVRIX_EXE, DOVRIXCTL_EXE, DOVRIXD_EXE, ICON, COMPANY.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define PRODUCT "Dovrix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dovrix"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SERVICE_KEY "System\CurrentControlSet\Services\dovrixd"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COMPANY}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\dovrix.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The window speaks Russian: so does its installer, unless the system's language is English.
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

LangString SecProgram ${LANG_RUSSIAN} "Dovrix (окно, dovrixctl, dovrixd)"
LangString SecProgram ${LANG_ENGLISH} "Dovrix (the window, dovrixctl, dovrixd)"
LangString SecLogOn ${LANG_RUSSIAN} "Запускать окно при входе в систему"
LangString SecLogOn ${LANG_ENGLISH} "Start the window at log-on"
LangString SecService ${LANG_RUSSIAN} "Служба сторожевого таймера (dovrixd)"
LangString SecService ${LANG_ENGLISH} "The watchdog keeper service (dovrixd)"
LangString ServiceFailed ${LANG_RUSSIAN} \
  "Служба dovrixd не установлена. Запишите порт, период и реле в $\r$\n%ProgramData%\Dovrix\dovrixd.conf и выполните $\r$\n$\"$INSTDIR\dovrixd.exe$\" --install-service$\r$\nот имени администратора."
LangString ServiceFailed ${LANG_ENGLISH} \
  "The service dovrixd was not installed. Write the port, period and relay into$\r$\n%ProgramData%\Dovrix\dovrixd.conf and run$\r$\n$\"$INSTDIR\dovrixd.exe$\" --install-service$\r$\nas an administrator."
LangString ServiceNotStarted ${LANG_RUSSIAN} "Служба dovrixd установлена, но не запущена: net start dovrixd"
LangString RemovingEarlier ${LANG_RUSSIAN} "Удаление прежней установки:"
LangString FolderRefused ${LANG_RUSSIAN} \
  "Dovrix устанавливается только в папку внутри $PROGRAMFILES64: служба запускает dovrixd.exe оттуда от имени LocalSystem, а изменять программы в другой папке (например, C:\Dovrix) может любой пользователь.$\r$\n$\r$\n$INSTDIR$\r$\n$\r$\nВыберите папку внутри $PROGRAMFILES64."
LangString FolderRefused ${LANG_ENGLISH} \
  "Dovrix installs into a folder within $PROGRAMFILES64 only: the service runs dovrixd.exe from there as LocalSystem, and any user may change the programs in a folder elsewhere (such as C:\Dovrix).$\r$\n$\r$\n$INSTDIR$\r$\n$\r$\nChoose a folder within $PROGRAMFILES64."
LangString DataNotSecured ${LANG_RUSSIAN} \
  "Не удалось задать права папки %ProgramData%\Dovrix (dovrixd --secure-folders); установка прервана."
LangString DataNotSecured ${LANG_ENGLISH} \
  "The rights of %ProgramData%\Dovrix could not be set (dovrixd --secure-folders); the installation stops."
LangString RemovingEarlier ${LANG_ENGLISH} "Removing the earlier installation:"
LangString ServiceNotStarted ${LANG_ENGLISH} "The service dovrixd is installed but did not start: net start dovrixd"

; The keeper service, when installed, is stopped and removed (at a reinstall and at the uninstall)
; by the given dovrixd.exe; stopping it disarms the watchdog. Any dovrixd.exe can remove it, since
; the service goes by its name: the installer runs its own, unpacked into its temporary folder,
; so that a service of another folder (or one registered by hand) is removed too.
!macro RemoveService DOVRIXD
  ClearErrors
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${IfNot} ${Errors}
  ${AndIf} ${FileExists} "${DOVRIXD}"
    DetailPrint "dovrixd --remove-service"
    nsExec::ExecToLog '"${DOVRIXD}" --remove-service'
    Pop $0
  ${EndIf}
!macroend

; Whether the folder on the stack lies within Program Files, the folder every user may read and
; only administrators change (so too each folder above it): "1" or "0" on the stack. A path with
; ".." in it does not count, nor one that names Program Files by its short name (PROGRA~1).
Function InProgramFiles
  Exch $R5
  Push $R6
  Push $R7
  StrCpy $R6 0
  ${Do}
    StrCpy $R7 $R5 2 $R6
    ${If} $R7 == ".."
      StrCpy $R5 ""
      ${Break}
    ${EndIf}
    IntOp $R6 $R6 + 1
  ${LoopUntil} $R7 == ""
  StrCpy $R6 "0"
  StrLen $R7 "$PROGRAMFILES64\"
  StrCpy $R7 $R5 $R7
  ${If} $R7 == "$PROGRAMFILES64\"
    StrCpy $R6 "1"
  ${EndIf}
  StrLen $R7 "$PROGRAMFILES32\"
  StrCpy $R7 $R5 $R7
  ${If} $R7 == "$PROGRAMFILES32\"
    StrCpy $R6 "1"
  ${EndIf}
  StrCpy $R5 $R6
  Pop $R7
  Pop $R6
  Exch $R5
FunctionEnd

; An earlier installation in another folder is taken away by its own uninstaller (its service,
; entries and programs) before this one is made, so that one Dovrix stays installed. `_?=` runs
; that uninstaller in its folder and waits for it; it leaves itself behind, removed here. An
; uninstaller outside Program Files is not run, since any user may have replaced it: its
; programs are deleted here instead (the service goes with RemoveService, the entries are
; written anew).
!macro RemoveEarlierInstallation
  ClearErrors
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${IfNot} ${Errors}
  ${AndIf} $1 != ""
  ${AndIf} $1 != $INSTDIR
  ${AndIf} ${FileExists} "$1\uninstall.exe"
    DetailPrint "$(RemovingEarlier) $1"
    Push $1
    Call InProgramFiles
    Pop $0
    ${If} $0 == "1"
      ExecWait '"$1\uninstall.exe" /S _?=$1' $0
      ${If} $0 != 0
        DetailPrint "uninstall.exe: $0"
      ${EndIf}
    ${Else}
      Delete "$1\dovrix.exe"
      Delete "$1\dovrixctl.exe"
      Delete "$1\dovrixd.exe"
    ${EndIf}
    Delete "$1\uninstall.exe"
    RMDir "$1"
  ${EndIf}
!macroend

Section "$(SecProgram)" SecProgramId
  SectionIn RO
  SetShellVarContext all
  ; A reinstall keeps only the optional parts chosen this time.
  !insertmacro RemoveEarlierInstallation
  InitPluginsDir
  File "/oname=$PLUGINSDIR\dovrixd.exe" "${DOVRIXD_EXE}"
  !insertmacro RemoveService "$PLUGINSDIR\dovrixd.exe"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  SetOutPath "$INSTDIR"
  File "/oname=dovrix.exe" "${DOVRIX_EXE}"
  File "/oname=dovrixctl.exe" "${DOVRIXCTL_EXE}"
  File "/oname=dovrixd.exe" "${DOVRIXD_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The keeper's settings folder: SYSTEM and Administrators full control, Users read, nothing
  ; inherited from %ProgramData% (which lets every user add files); made when it is missing, its
  ; rights set again when it is there.
  DetailPrint "dovrixd --secure-folders"
  nsExec::ExecToLog '"$INSTDIR\dovrixd.exe" --secure-folders'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "$(DataNotSecured)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\dovrix.exe" "" "$INSTDIR\dovrix.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\dovrix.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "$(SecLogOn)" SecLogOnId
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\dovrix.exe"'
SectionEnd

Section /o "$(SecService)" SecServiceId
  DetailPrint "dovrixd --install-service"
  nsExec::ExecToLog '"$INSTDIR\dovrixd.exe" --install-service'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(ServiceFailed)" /SD IDOK
    SetErrorLevel 2
  ${Else}
    DetailPrint "net start dovrixd"
    nsExec::ExecToLog '"$SYSDIR\net.exe" start dovrixd'
    Pop $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(ServiceNotStarted)" /SD IDOK
      SetErrorLevel 2
    ${EndIf}
  ${EndIf}
SectionEnd

; /LOGON=0|1 and /SERVICE=0|1 choose the optional parts, in silent mode above all.
!macro ChooseSection OPTION SECTION
  ClearErrors
  ${GetOptions} $R0 "${OPTION}" $R1
  ${IfNot} ${Errors}
    ${If} $R1 == "1"
      !insertmacro SelectSection ${SECTION}
    ${Else}
      !insertmacro UnselectSection ${SECTION}
    ${EndIf}
  ${EndIf}
!macroend

; The programs' folder must lie within Program Files: dovrixd.exe runs from it as LocalSystem and
; uninstall.exe as an administrator, and a folder elsewhere (C:\Dovrix) inherits rights that let
; users change both. Such a folder is refused, not given rights of its own here, since the folders
; above it may let a user rename it and put another in its place.
Function DirectoryLeave
  Push $INSTDIR
  Call InProgramFiles
  Pop $0
  ${If} $0 != "1"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(FolderRefused)" /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 64
  ${GetParameters} $R0
  !insertmacro ChooseSection "/LOGON=" ${SecLogOnId}
  !insertmacro ChooseSection "/SERVICE=" ${SecServiceId}
  ; Silent, there is no folder page: /D= is checked here.
  ${If} ${Silent}
    Push $INSTDIR
    Call InProgramFiles
    Pop $0
    ${If} $0 != "1"
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(FolderRefused)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

; What the installer added goes; the settings (HKCU\Software\Dovrix, %ProgramData%\Dovrix with
; dovrixd.conf and the service's log) stay.
Section "Uninstall"
  !insertmacro RemoveService "$INSTDIR\dovrixd.exe"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\dovrix.exe"
  Delete "$INSTDIR\dovrixctl.exe"
  Delete "$INSTDIR\dovrixd.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

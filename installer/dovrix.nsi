; The Windows installer of Dovrix, built by makensis from installer/CMakeLists.txt: one
; dovrix-setup-VERSION.exe holding the window (dovrix.exe), dovrixctl.exe and the keeper
; dovrixd.exe. Installs for the whole machine into Program Files (a folder in it only, since the
; service runs dovrixd.exe from there as LocalSystem) with a Start-menu entry for the
; window, an entry in "Programs and Features" and an uninstaller; on request also a start of the
; window at log-on (HKCU Run of the installing user, or HKLM Run for every user) and the keeper
; service. The keeper's Windows settings template becomes %ProgramData%\Dovrix\dovrixd.conf when
; there is none. %ProgramData%\Dovrix, the keeper's settings folder, is given its own access list
; by `dovrixd --secure-folders` (Debian's NSIS has no plug-in for access lists). The uninstaller takes away what was added and leaves the user's settings
; (HKCU\Software\Dovrix, %ProgramData%\Dovrix).
;
; Silent use: dovrix-setup-VERSION.exe /S [/LOGON=0|1|all] [/SERVICE=0|1] [/ALLOWDOWNGRADE=1]
;                                      [/D=folder]
;   /LOGON=1    start the window at log-on for the installing user (HKCU Run); all: for every
;               user (HKLM Run); 0: not at all
;   /SERVICE=1  install and start the keeper service with the settings of
;               %ProgramData%\Dovrix\dovrixd.conf (port, period and relay in it); 0: remove it
;   /ALLOWDOWNGRADE=1  install over a newer version
; Without them a reinstall keeps the parts installed before (and a first installation has none).
; Interactive, the parts are ticked as they are installed.
;
; Exit codes, one a meaning (the uninstaller's are 0, 1, 2 and 3):
;   0 installed (uninstalled)
;   1 cancelled by the user (NSIS's own code for it)
;   2 stopped by an error of its own (a file that could not be written)
;   3 refused: the window (dovrix.exe) of this installation runs; nothing was changed
;   4 refused: the folder lies outside Program Files; nothing was changed
;   5 refused: a newer version is installed (silent, without /ALLOWDOWNGRADE=1); nothing changed
;   6 stopped: the settings folder's rights could not be set (dovrixd --secure-folders)
;   7 installed, but the keeper service could not be installed or did not start
;
; Defined by the build: VERSION, OUTFILE, DOVRIX_EXE, DOVRIXCTL_EXE, DOVRIXD_EXE, DOVRIXD_TEMPLATE,
; ICON, COMPANY.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "WordFunc.nsh"

!define PRODUCT "Dovrix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dovrix"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SERVICE_KEY "System\CurrentControlSet\Services\dovrixd"
; The installer's own key: the language chosen, which the uninstaller speaks too.
!define INSTALLER_KEY "Software\Dovrix"

; The exit codes above.
!define EXIT_CANCELLED 1
!define EXIT_ERROR 2
!define EXIT_WINDOW_RUNS 3
!define EXIT_FOLDER 4
!define EXIT_DOWNGRADE 5
!define EXIT_NOT_SECURED 6
!define EXIT_SERVICE 7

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
; The language page lists both languages on every system, the one of the last installation (else
; the system's) chosen.
!define MUI_LANGDLL_ALWAYSSHOW
!define MUI_LANGDLL_ALLLANGUAGES
!define MUI_LANGDLL_REGISTRY_ROOT HKLM
!define MUI_LANGDLL_REGISTRY_KEY "${INSTALLER_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "Installer Language"

!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The window started from the finish page runs as the user, not elevated as the installer is
; (its settings would go to the administrator's registry hive): Explorer, which runs as the
; user, starts it.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION RunWindowAsUser
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; English on every system but a Russian one, whose language the window speaks (the first language
; is the one taken where the system's is neither).
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_RESERVEFILE_LANGDLL

LangString SecProgram ${LANG_RUSSIAN} "Dovrix (окно, dovrixctl, dovrixd)"
LangString SecProgram ${LANG_ENGLISH} "Dovrix (the window, dovrixctl, dovrixd)"
LangString SecLogOn ${LANG_RUSSIAN} "Запускать окно при входе в систему"
LangString SecLogOn ${LANG_ENGLISH} "Start the window at log-on"
LangString SecLogOnAll ${LANG_RUSSIAN} "Запускать окно при входе любого пользователя"
LangString SecLogOnAll ${LANG_ENGLISH} "Start the window at every user's log-on"
LangString WindowRuns ${LANG_RUSSIAN} \
  "Окно Dovrix (dovrix.exe) запущено из $R9. Закройте его (и его значок в области уведомлений) и нажмите «Повтор»."
LangString WindowRuns ${LANG_ENGLISH} \
  "The Dovrix window (dovrix.exe) runs from $R9. Close it (and its icon in the notification area), then press Retry."
LangString Downgrade ${LANG_RUSSIAN} \
  "Установлена более новая версия Dovrix ($R9), чем эта (${VERSION}). Установить более старую поверх неё?"
LangString Downgrade ${LANG_ENGLISH} \
  "A newer version of Dovrix ($R9) is installed than this one (${VERSION}). Install the older one over it?"
LangString FilesNotWritten ${LANG_RUSSIAN} \
  "Не удалось записать программы в $INSTDIR; установка прервана."
LangString FilesNotWritten ${LANG_ENGLISH} \
  "The programs could not be written to $INSTDIR; the installation stops."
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
      Delete "$1\dovrixd-windows.conf"
    ${EndIf}
    Delete "$1\uninstall.exe"
    RMDir "$1"
  ${EndIf}
!macroend

;$R9 on the stack, a folder: whether the window runs from it, "1" or "0" on the stack. A running
; program's file cannot be opened for writing: this is the check the file's replacement would fail.
!macro WindowRunningFrom UN
Function ${UN}WindowRunningFrom
  Exch $R8
  Push $R7
  StrCpy $R7 "0"
  ${If} ${FileExists} "$R8\dovrix.exe"
    ClearErrors
    FileOpen $R6 "$R8\dovrix.exe" a
    ${If} ${Errors}
      StrCpy $R7 "1"
    ${Else}
      FileClose $R6
    ${EndIf}
  ${EndIf}
  StrCpy $R8 $R7
  Pop $R7
  Exch $R8
FunctionEnd
!macroend
!insertmacro WindowRunningFrom ""
!insertmacro WindowRunningFrom "un."

; Refuses to go on while the window runs from the folder on the stack: interactive, until it is
; closed or the user cancels (exit code 1); silent, exit code 3. Nothing has been changed yet.
!macro WaitForWindowToClose UN
Function ${UN}WaitForWindowToClose
  Exch $R9
  ${Do}
    Push $R9
    Call ${UN}WindowRunningFrom
    Pop $R8
    ${If} $R8 != "1"
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      SetErrorLevel ${EXIT_WINDOW_RUNS}
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(WindowRuns)" IDRETRY +3
    SetErrorLevel ${EXIT_CANCELLED}
    Quit
  ${Loop}
  Pop $R9
FunctionEnd
!macroend
!insertmacro WaitForWindowToClose ""
!insertmacro WaitForWindowToClose "un."

; The window started as the user: Explorer opens the program it is given in its own (the user's)
; session and rights.
Function RunWindowAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\dovrix.exe"'
FunctionEnd

Section "$(SecProgram)" SecProgramId
  SectionIn RO
  SetShellVarContext all
  ; A reinstall keeps only the optional parts chosen this time.
  !insertmacro RemoveEarlierInstallation
  InitPluginsDir
  File "/oname=$PLUGINSDIR\dovrixd.exe" "${DOVRIXD_EXE}"
  !insertmacro RemoveService "$PLUGINSDIR\dovrixd.exe"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  SetOutPath "$INSTDIR"
  ; A program that could not be replaced (the window started since the check) stops the
  ; installation rather than leave two versions side by side.
  ClearErrors
  File "/oname=dovrix.exe" "${DOVRIX_EXE}"
  File "/oname=dovrixctl.exe" "${DOVRIXCTL_EXE}"
  File "/oname=dovrixd.exe" "${DOVRIXD_EXE}"
  File "/oname=dovrixd-windows.conf" "${DOVRIXD_TEMPLATE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "$(FilesNotWritten)" /SD IDOK
    SetErrorLevel ${EXIT_ERROR}
    Abort
  ${EndIf}
  WriteRegStr HKLM "${INSTALLER_KEY}" "Installer Language" $LANGUAGE
  ; The keeper's settings folder: SYSTEM and Administrators full control, Users read, nothing
  ; inherited from %ProgramData% (which lets every user add files); made when it is missing, its
  ; rights set again when it is there. The Windows template becomes its settings file when there is
  ; none, with the folder's rights.
  DetailPrint "dovrixd --secure-folders --settings-template"
  nsExec::ExecToLog '"$INSTDIR\dovrixd.exe" --secure-folders --settings-template "$INSTDIR\dovrixd-windows.conf"'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "$(DataNotSecured)" /SD IDOK
    SetErrorLevel ${EXIT_NOT_SECURED}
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

; The log-on start is the installing user's (HKCU), unless asked for every user (HKLM): each
; window started competes for the port.
Section /o "$(SecLogOn)" SecLogOnId
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\dovrix.exe"'
SectionEnd

; In place of the installing user's own.
Section /o "$(SecLogOnAll)" SecLogOnAllId
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\dovrix.exe"'
SectionEnd

Section /o "$(SecService)" SecServiceId
  DetailPrint "dovrixd --install-service"
  nsExec::ExecToLog '"$INSTDIR\dovrixd.exe" --install-service'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(ServiceFailed)" /SD IDOK
    SetErrorLevel ${EXIT_SERVICE}
  ${Else}
    DetailPrint "net start dovrixd"
    nsExec::ExecToLog '"$SYSDIR\net.exe" start dovrixd'
    Pop $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(ServiceNotStarted)" /SD IDOK
      SetErrorLevel ${EXIT_SERVICE}
    ${EndIf}
  ${EndIf}
SectionEnd

; /SERVICE=0|1 chooses the service, in silent mode above all.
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

; The parts installed now start ticked: a reinstall keeps them unless told otherwise.
Function TickInstalledParts
  ClearErrors
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecServiceId}
  ${EndIf}
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecLogOnId}
  ${EndIf}
  ClearErrors
  ReadRegStr $0 HKLM "${RUN_KEY}" "${PRODUCT}"
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecLogOnId}
    !insertmacro SelectSection ${SecLogOnAllId}
  ${EndIf}
FunctionEnd

; /LOGON=0, 1 (this user) or all (every user).
Function ChooseLogOn
  ClearErrors
  ${GetOptions} $R0 "/LOGON=" $R1
  ${If} ${Errors}
    Return
  ${EndIf}
  !insertmacro UnselectSection ${SecLogOnAllId}
  ${If} $R1 == "0"
    !insertmacro UnselectSection ${SecLogOnId}
  ${Else}
    !insertmacro SelectSection ${SecLogOnId}
    ${If} $R1 == "all"
      !insertmacro SelectSection ${SecLogOnAllId}
    ${EndIf}
  ${EndIf}
FunctionEnd

; A newer version installed: interactive, asked (No keeps it, exit code 1); silent, refused with
; exit code 5 unless /ALLOWDOWNGRADE=1.
Function RefuseDowngrade
  ClearErrors
  ReadRegStr $R9 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} ${Errors}
  ${OrIf} $R9 == ""
    Return
  ${EndIf}
  ${VersionCompare} $R9 "${VERSION}" $R1
  ${If} $R1 != "1"
    Return
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/ALLOWDOWNGRADE=" $R1
  ${If} $R1 == "1"
    Return
  ${EndIf}
  ${If} ${Silent}
    SetErrorLevel ${EXIT_DOWNGRADE}
    Quit
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "$(Downgrade)" IDYES +3
  SetErrorLevel ${EXIT_CANCELLED}
  Quit
FunctionEnd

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
  Push $INSTDIR
  Call WaitForWindowToClose
FunctionEnd

; Everything that refuses the installation comes before anything is changed.
Function .onInit
  SetShellVarContext all
  SetRegView 64
  !insertmacro MUI_LANGDLL_DISPLAY
  ${GetParameters} $R0
  Call TickInstalledParts
  Call ChooseLogOn
  !insertmacro ChooseSection "/SERVICE=" ${SecServiceId}
  ; Silent, there is no folder page: /D= is checked here.
  ${If} ${Silent}
    Push $INSTDIR
    Call InProgramFiles
    Pop $0
    ${If} $0 != "1"
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(FolderRefused)" /SD IDOK
      SetErrorLevel ${EXIT_FOLDER}
      Quit
    ${EndIf}
  ${EndIf}
  Call RefuseDowngrade
  ; The window of the installation there now, and of the folder chosen (again on leaving the
  ; folder page).
  ClearErrors
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${IfNot} ${Errors}
  ${AndIf} $0 != ""
    Push $0
    Call WaitForWindowToClose
  ${EndIf}
  Push $INSTDIR
  Call WaitForWindowToClose
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  !insertmacro MUI_UNGETLANGUAGE
  Push $INSTDIR
  Call un.WaitForWindowToClose
FunctionEnd


; What the installer added goes; the settings (HKCU\Software\Dovrix, %ProgramData%\Dovrix with
; dovrixd.conf and the service's log) stay.
Section "Uninstall"
  !insertmacro RemoveService "$INSTDIR\dovrixd.exe"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\dovrix.exe"
  Delete "$INSTDIR\dovrixctl.exe"
  Delete "$INSTDIR\dovrixd.exe"
  Delete "$INSTDIR\dovrixd-windows.conf"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${INSTALLER_KEY}"
SectionEnd

# The Windows programs' resources: a version resource (the project's version, the product and
# company names, a description of each program; one string table, U.S. English in code page
# 1252), the application icon, data/dovrix.ico, and for the window its application manifest
# (cmake/dovrix.manifest.in). Included after the programs are defined; a program this build does
# not make is left out.
enable_language(RC)

# The product version the window's version reader reports (widgets/CMakeLists.txt).
set(DOVRIX_RC_PRODUCT_VERSION 1.0.0.0)
string(REPLACE "." "," DOVRIX_RC_PRODUCT_VERSION_COMMAS "${DOVRIX_RC_PRODUCT_VERSION}")
set(DOVRIX_RC_ICON "${PROJECT_SOURCE_DIR}/data/dovrix.ico")

# dovrix_windows_resource(target description [MANIFEST]): MANIFEST gives the program the
# application manifest as resource 1 of type RT_MANIFEST (24).
function(dovrix_windows_resource target description)
  if(NOT TARGET ${target})
    return()
  endif()
  set(DOVRIX_RC_TARGET ${target})
  set(DOVRIX_RC_DESCRIPTION "${description}")
  set(DOVRIX_RC_MANIFEST "")
  set(depends ${DOVRIX_RC_ICON})
  if("MANIFEST" IN_LIST ARGN)
    set(manifest ${CMAKE_BINARY_DIR}/resources/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/dovrix.manifest.in ${manifest} @ONLY)
    set(DOVRIX_RC_MANIFEST "1 24 \"${manifest}\"")
    list(APPEND depends ${manifest})
  endif()
  set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${depends})
endfunction()

dovrix_windows_resource(dovrix "Dovrix relay board control panel" MANIFEST)
dovrix_windows_resource(dovrixctl "Dovrix relay board command-line tool")
dovrix_windows_resource(dovrixd "Dovrix relay board watchdog keeper")

# Run by CPack between staging the packages' files and packing them: compresses the manual pages
# and the changelogs as Debian's policy has them (gzip -9n: no name, no time stamp).
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(f IN LISTS staged)
  if(f MATCHES "/usr/share/man/man[1-9]/[^/]+\\.[1-9]$" OR f MATCHES "/usr/share/doc/[^/]+/changelog$")
    execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip ${f} failed")
    endif()
  endif()
endforeach()

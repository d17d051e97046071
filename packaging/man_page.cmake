# Writes the manual page of arvelin from its --help output with help2man.
#   cmake -DHELP2MAN=... -DPROGRAM=... -DINCLUDE=... -DOUTPUT=... -P man_page.cmake
# The program's version line names the program, its version and the version of
# the tracing engine it follows, with a spacing of its own; help2man would take
# all of it as the package's version and put it in the page's footer. It gets
# the version number alone instead, picked out of that line.
cmake_minimum_required(VERSION 3.25)
foreach(var HELP2MAN PROGRAM INCLUDE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man_page.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(
  COMMAND ${PROGRAM} --version
  OUTPUT_VARIABLE version_line
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version_line MATCHES "version v?([0-9][0-9A-Za-z.+~-]*)")
  message(FATAL_ERROR "man_page.cmake: no version number in \"${version_line}\"")
endif()
set(version ${CMAKE_MATCH_1})

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1
          "--name=trace raster images into SVG drawings"
          --version-string=${version}
          --include=${INCLUDE}
          --output=${OUTPUT}
          ${PROGRAM}
  COMMAND_ERROR_IS_FATAL ANY)

# Installs a build into a scratch prefix and checks what names that prefix:
# the desktop entry must start the wrapper installed there, whatever prefix
# the build was configured with.
#   cmake -DBUILD_DIR=... -DPREFIX=... [-DMAN_PAGE=ON] -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

include(GNUInstallDirs)
set(program "${PREFIX}/${CMAKE_INSTALL_BINDIR}/arvelin-gui")
foreach(installed "${program}" "${PREFIX}/${CMAKE_INSTALL_BINDIR}/arvelin"
        "${PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/arvelin/arvelin-gui")
  if(NOT EXISTS "${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

# The prefix holds a blank and a per cent sign, so the entry's quoting and
# escaping are checked along with its path.
string(REPLACE "%" "%%" exec_path "${program}")
file(STRINGS "${PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/arvelin-gui.desktop" entry)
foreach(expected "Exec=\"${exec_path}\"" "TryExec=${program}")
  if(NOT expected IN_LIST entry)
    string(REPLACE ";" "\n" entry "${entry}")
    message(FATAL_ERROR "the desktop entry lacks\n${expected}\nit reads\n${entry}")
  endif()
endforeach()

if(MAN_PAGE)
  file(STRINGS "${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/arvelin.1" title REGEX "^\\.TH ")
  if(NOT title MATCHES "^\\.TH ARVELIN \"1\" \"[A-Za-z]+ [0-9]+\" \"arvelin [0-9][0-9.]*\" \"User Commands\"$")
    message(FATAL_ERROR "the manual page's title line reads: ${title}")
  endif()
endif()

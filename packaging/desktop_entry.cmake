# write_desktop_entry(TEMPLATE OUTPUT PROGRAM): the launcher's desktop entry,
# its Exec and TryExec naming PROGRAM, an absolute path.
function(write_desktop_entry template output program)
  # TryExec takes the path as a plain string value; Exec takes it as a quoted
  # argument, inside which ", `, $ and \ are escaped with a backslash, and the
  # value as a whole doubles every backslash and writes % as %%.
  set(value "${program}")
  string(REPLACE "\\" "\\\\" value "${value}")
  set(ARVELIN_GUI_TRYEXEC "${value}")
  set(argument "${program}")
  string(REPLACE "\\" "\\\\" argument "${argument}")
  string(REGEX REPLACE "([\"`$])" "\\\\\\1" argument "${argument}")
  string(REPLACE "\\" "\\\\" argument "${argument}")
  string(REPLACE "%" "%%" argument "${argument}")
  set(ARVELIN_GUI_EXEC "\"${argument}\"")
  configure_file("${template}" "${output}" @ONLY)
endfunction()

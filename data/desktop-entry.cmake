# A launcher entry for a program at any path: tolvane_desktop_exec() turns the
# path into the first word of an Exec key, the way the desktop entry rules
# read it back (the string escapes of the file first, then the quoting of the
# arguments). A path with none of the reserved characters stays as it is.
#
# As a script, writes TEMPLATE to OUTPUT with @TOLVANE_EXEC@ set for PROGRAM:
#   cmake -DTEMPLATE=in -DPROGRAM=/path/to/program -DOUTPUT=out -P desktop-entry.cmake
function(tolvane_desktop_exec out program)
    # A percent sign would have to be written %%, which GLib does not undo
    # when it looks for the program, so it finds none and ignores the entry.
    if(program MATCHES "[\n\r%]" OR NOT IS_ABSOLUTE "${program}")
        message(FATAL_ERROR "A launcher entry cannot start a program at \"${program}\": "
                            "it needs an absolute path with no percent sign or line break")
    endif()
    set(word "${program}")
    if(word MATCHES "[] \t\"'\\\\<>~|&;$*?#()`[]")
        # In double quotes, \ " ` $ take a backslash; each backslash is then
        # doubled again for the file's own string escapes.
        string(REPLACE "\\" "\\\\\\\\" word "${word}")
        string(REPLACE "\"" "\\\\\"" word "${word}")
        string(REPLACE "`" "\\\\`" word "${word}")
        string(REPLACE "$" "\\\\$" word "${word}")
        set(word "\"${word}\"")
    endif()
    set(${out} "${word}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    tolvane_desktop_exec(TOLVANE_EXEC "${PROGRAM}")
    configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
endif()

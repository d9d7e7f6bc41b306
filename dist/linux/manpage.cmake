# cmake -DHELP2MAN=... -DPROGRAM=name -DBIN_DIR=... -DSUMMARY="..." -DEPOCH=seconds -DOUTPUT=x.1.gz -P manpage.cmake
#
# The manual page of PROGRAM, made by help2man from the program's own --help and --version, so
# that the two never tell different things. The help's "Exit status:" part becomes the page's
# EXIT STATUS section (help2man makes it a subsection otherwise). Dated by EPOCH, the release
# day, so that rebuilding the same version gives the same page; compressed as Debian wants it.
foreach(variable HELP2MAN PROGRAM BIN_DIR SUMMARY EPOCH OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "manpage.cmake: ${variable} is not set")
    endif()
endforeach()

# Run by name from PATH: the usage lines then name the program, not its build folder.
set(ENV{PATH} "${BIN_DIR}:$ENV{PATH}")
set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --name=${SUMMARY} ${PROGRAM}
    OUTPUT_VARIABLE page
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR page STREQUAL "")
    message(FATAL_ERROR "help2man could not make the page of ${PROGRAM} (${status}): ${errors}")
endif()
string(REPLACE ".SS \"Exit status:\"" ".SH \"EXIT STATUS\"" page "${page}")

string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${plain}")
endif()

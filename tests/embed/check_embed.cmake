# Proves that the library embeds without Qt and without building the tree's tests:
# configures tests/embed (this tree as a subdirectory, WEBKEEP_CLI off) in a fresh
# folder, builds only its program and what the program links, and runs it on the
# sample page. Qt is installed on the build machines, so "needs no Qt" is checked
# from the outer project's cache (no Qt6 entry: find_package(Qt6) never ran) and from
# the program's link line.
#
#   cmake -DSOURCE_DIR=<this tree> -DWORK_DIR=<scratch folder> [-DJOBS=4] -P check_embed.cmake
if(NOT SOURCE_DIR OR NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<folder> -P check_embed.cmake")
endif()
if(NOT JOBS)
  set(JOBS 4)
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
# Unoptimised and without debug information: the check is about what is found and
# linked, and this keeps the extra build of the library short.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/embed -B ${WORK_DIR} -DWEBKEEP_SOURCE_DIR=${SOURCE_DIR}
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0)

file(STRINGS ${WORK_DIR}/CMakeCache.txt qt_entries REGEX "^Qt")
if(qt_entries)
  message(FATAL_ERROR "the embedding project looked for Qt:\n${qt_entries}")
endif()
foreach(dir tests bench fuzz)
  if(EXISTS ${WORK_DIR}/webkeep/${dir})
    message(FATAL_ERROR "the embedding project configured the tree's ${dir}/")
  endif()
endforeach()

run(${CMAKE_COMMAND} --build ${WORK_DIR} --target embed_program -j${JOBS})

file(READ ${WORK_DIR}/CMakeFiles/embed_program.dir/link.txt link_line)
if(link_line MATCHES "[Qq]t6")
  message(FATAL_ERROR "the program links Qt:\n${link_line}")
endif()
if(EXISTS ${WORK_DIR}/webkeep/webkeep)
  message(FATAL_ERROR "the command-line program was built")
endif()

# The program captures the sample page with its image into an archive.
run(${WORK_DIR}/embed_program ${SOURCE_DIR}/sample/index.html ${WORK_DIR}/page.mht)
file(READ ${WORK_DIR}/page.mht archive LIMIT 200000)
foreach(want "multipart/related" "webkeep sample page" "Content-Type: image/png")
  string(FIND "${archive}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the archive lacks \"${want}\"")
  endif()
endforeach()
message(STATUS "embedded build without Qt: ok")

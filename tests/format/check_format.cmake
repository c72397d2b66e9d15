# Fails when a C++ source of the repository differs from what clang-format makes of it (the .clang-format at
# the top), listing each place. Run as: cmake -DCLANG_FORMAT=... -DSOURCE_DIR=... -P check_format.cmake
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format was not found; scripts/setup installs it")
endif()
set(sources)
foreach(dir src tests bench fuzz testing packaging)
  file(GLOB_RECURSE found ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.hpp ${SOURCE_DIR}/${dir}/*.h)
  list(APPEND sources ${found})
endforeach()
list(FILTER sources EXCLUDE REGEX "/node_modules/")
list(SORT sources)
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C++ sources found under ${SOURCE_DIR}")
endif()
# clang-format names each place on standard error itself.
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${sources} WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "not formatted as .clang-format says: run clang-format -i on the files named above")
endif()
message(STATUS "${count} C++ files formatted")

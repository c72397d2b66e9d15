# Build helpers shared by every module.

function(lumetra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(LUMETRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Qt headers cost seconds per translation unit; every Qt-using target precompiles them.
function(lumetra_pch target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QTimer>
    <nlohmann/json.hpp> <string> <vector> <memory> <functional> <optional>)
endfunction()

# A core module: a static library made of every .cpp under its folder.
function(lumetra_core_module name)
  cmake_parse_arguments(M "" "" "DEPS;INCLUDES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  # A subfolder with a CMakeLists.txt of its own is a module of its own.
  file(GLOB_RECURSE nested RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(n ${nested})
    get_filename_component(sub ${n} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(NOT srcs)
    # A module that has no code yet still exists, so its dependants link.
    add_library(lumetra_${name} INTERFACE)
    target_include_directories(lumetra_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${M_INCLUDES})
    target_link_libraries(lumetra_${name} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(lumetra_${name} STATIC ${srcs})
  target_include_directories(lumetra_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${M_INCLUDES})
  target_link_libraries(lumetra_${name} PUBLIC ${M_DEPS})
  lumetra_warnings(lumetra_${name})
  lumetra_pch(lumetra_${name})
  # A few large translation units instead of many small ones: the templates every file instantiates (json,
  # coroutines, Qt containers) are compiled once per unit rather than once per file.
  set_target_properties(lumetra_${name} PROPERTIES UNITY_BUILD ${LUMETRA_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
  if(LUMETRA_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A source included into a combined unit looks like a header to GCC, which then warns about every type
    # that uses one of its own file-local types; in one translation unit that is harmless.
    target_compile_options(lumetra_${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The tests of one module: every .cpp under tests/<path> in one GoogleTest binary.
function(lumetra_test_suite name)
  cmake_parse_arguments(T "GUI" "" "LIBS;LABELS;ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE nested RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(n ${nested})
    get_filename_component(sub ${n} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  if(T_GUI)
    target_link_libraries(test_${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock lumetra_testsupport_gui)
  else()
    target_link_libraries(test_${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock lumetra_testsupport)
  endif()
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  lumetra_warnings(test_${name})
  lumetra_pch(test_${name})
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "LUMETRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};LUMETRA_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENVIRONMENT}")
endfunction()

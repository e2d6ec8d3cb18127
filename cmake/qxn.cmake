# One static library per source folder: every .cpp in the folder (not below it) but main.cpp is part of it.
function(qxn_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _src)
    set(_src ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# A GoogleTest program registered with CTest: each test case becomes one CTest test with the labels given.
#   qxn_test(NAME n SOURCES a.cpp ... LIBS qxn_x ... LABELS unit|gl|net|slow|threads ... [TIMEOUT s])
function(qxn_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} qxn_test_support GTest::gmock)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 TEST_LIST ${ARG_NAME}_TESTS
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # Labels are set after discovery: a list does not pass through the discovery's PROPERTIES intact.
  set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_labels.cmake)
  file(WRITE ${_labels_file}
    "if(DEFINED ${ARG_NAME}_TESTS)\n  set_tests_properties(\${${ARG_NAME}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
endfunction()

# The suites of one test folder, by file name: *_test.cpp is <prefix>_tests (unit), *_threads_test.cpp is
# <prefix>_threads_tests (also run under ThreadSanitizer), *_gl_test.cpp is <prefix>_gl_tests (headless GLES) and
# *_net_test.cpp is <prefix>_peer_tests (loopback peers). New suites need no CMake edit.
#   qxn_test_folder(PREFIX p LIBS qxn_x ... [TIMEOUT s])   TIMEOUT applies to the unit suite
function(qxn_test_folder)
  cmake_parse_arguments(ARG "" "PREFIX;TIMEOUT" "LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  set(_dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB _unit CONFIGURE_DEPENDS ${_dir}/*_test.cpp)
  file(GLOB _threads CONFIGURE_DEPENDS ${_dir}/*_threads_test.cpp)
  file(GLOB _gl CONFIGURE_DEPENDS ${_dir}/*_gl_test.cpp)
  file(GLOB _net CONFIGURE_DEPENDS ${_dir}/*_net_test.cpp)
  list(REMOVE_ITEM _unit ${_threads} ${_gl} ${_net})
  if(_unit)
    qxn_test(NAME ${ARG_PREFIX}_tests SOURCES ${_unit} LIBS ${ARG_LIBS} LABELS unit TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(_threads)
    qxn_test(NAME ${ARG_PREFIX}_threads_tests SOURCES ${_threads} LIBS ${ARG_LIBS} LABELS unit threads TIMEOUT 300)
  endif()
  if(_gl)
    qxn_test(NAME ${ARG_PREFIX}_gl_tests SOURCES ${_gl} LIBS ${ARG_LIBS} LABELS gl TIMEOUT 120)
  endif()
  if(_net)
    qxn_test(NAME ${ARG_PREFIX}_peer_tests SOURCES ${_net} LIBS ${ARG_LIBS} LABELS net TIMEOUT 120)
  endif()
endfunction()

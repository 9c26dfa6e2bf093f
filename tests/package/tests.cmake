# The Debian package, made with cpack from the programs of this build tree.
# Only in the release build without sanitizers: the build a package is made from.
if(NOT LUMO_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Release")
  add_test(NAME package_test
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
            ${PROJECT_SOURCE_DIR}/samples/sample.lumo)
  set_tests_properties(package_test PROPERTIES TIMEOUT 1200)
endif()

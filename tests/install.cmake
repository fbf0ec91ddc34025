# Installs the build into a scratch prefix and checks the result.
# Included from tests/CMakeLists.txt.
add_test(NAME install
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_check.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})

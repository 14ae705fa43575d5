# What the Windows build takes from the Linux machine's packages: nlohmann-json's headers as
# they are (its own include folder only, never /usr/include) and GoogleTest built from
# Debian's sources (which names its targets GTest::gtest and so on).
set(tavik_json_root ${CMAKE_BINARY_DIR}/third-party/include)
file(MAKE_DIRECTORY ${tavik_json_root})
file(CREATE_LINK /usr/include/nlohmann ${tavik_json_root}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${tavik_json_root}
  INTERFACE_INCLUDE_DIRECTORIES ${tavik_json_root})
set(nlohmann_json_FOUND TRUE)

if(TAVIK_TESTS)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

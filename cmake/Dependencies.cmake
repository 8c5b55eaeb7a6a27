find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
find_package(ZLIB REQUIRED)

# Asio, header-only. <utility> first: Boost 1.74's awaitable.hpp uses
# std::exchange without including it.
add_library(lv_asio INTERFACE)
target_link_libraries(lv_asio INTERFACE Boost::boost Threads::Threads)
target_compile_definitions(lv_asio INTERFACE BOOST_ASIO_NO_DEPRECATED)

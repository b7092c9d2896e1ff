# Third-party libraries, all from Debian 12 packages (scripts/deps.sh).
# With QV_STATIC the archives (.a) are chosen so the programs link fully
# statically; Debian's absl and gRPC CMake packages name shared objects, so
# their imported targets are pointed at the matching archives.

if(QV_STATIC)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()

find_package(Threads REQUIRED)
find_package(absl REQUIRED)
find_package(GTest REQUIRED)
find_package(Protobuf REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(gRPC CONFIG REQUIRED)
if(QV_STATIC)
  # Debian builds toml++ only as a shared object; the static programs compile
  # it header-only instead.
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
  set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
                        INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
else()
  find_package(tomlplusplus REQUIRED)
endif()

if(QV_STATIC)
  get_directory_property(qv_imported IMPORTED_TARGETS)
  foreach(t ${qv_imported})
    if(t MATCHES "^(absl|gRPC)::")
      get_target_property(loc ${t} IMPORTED_LOCATION_NONE)
      if(loc AND loc MATCHES "\\.so")
        string(REGEX REPLACE "\\.so.*$" ".a" archive "${loc}")
        if(EXISTS "${archive}")
          set_target_properties(${t} PROPERTIES IMPORTED_LOCATION_NONE "${archive}")
        endif()
      endif()
    endif()
  endforeach()
endif()

# qv_find_lib(<target> <library names...>): an imported target qv::<target>.
function(qv_find_lib target)
  find_library(QV_LIB_${target} NAMES ${ARGN} REQUIRED)
  add_library(qv::${target} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(qv::${target} PROPERTIES IMPORTED_LOCATION ${QV_LIB_${target}})
endfunction()

qv_find_lib(re2 re2)
qv_find_lib(ssl ssl)
qv_find_lib(crypto crypto)
qv_find_lib(z z)
qv_find_lib(deflate deflate)
qv_find_lib(zstd zstd)
qv_find_lib(brotlicommon brotlicommon)
qv_find_lib(brotlidec brotlidec)
qv_find_lib(snappy snappy)
qv_find_lib(xxhash xxhash)
qv_find_lib(pugixml pugixml)
qv_find_lib(sqlite3 sqlite3)

set_target_properties(qv::ssl PROPERTIES INTERFACE_LINK_LIBRARIES "qv::crypto")
set_property(TARGET qv::crypto PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads ${CMAKE_DL_LIBS})
set_target_properties(qv::brotlidec PROPERTIES INTERFACE_LINK_LIBRARIES qv::brotlicommon)
set_target_properties(qv::re2 PROPERTIES INTERFACE_LINK_LIBRARIES Threads::Threads)
set_target_properties(qv::sqlite3 PROPERTIES INTERFACE_LINK_LIBRARIES
                      "Threads::Threads;${CMAKE_DL_LIBS};m")

# Flags every target shares; nothing is set globally.
add_library(ikm_common INTERFACE)
target_compile_features(ikm_common INTERFACE cxx_std_20)
target_compile_options(ikm_common INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
target_compile_definitions(ikm_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_DISABLE_DEPRECATED_UP_TO=0x060000
  POINTERHOLDER_TRANSITION=4
  IKM_VERSION="${PROJECT_VERSION}")
if(IKM_WERROR)
  target_compile_options(ikm_common INTERFACE -Werror)
endif()
if(IKM_SANITIZE)
  target_compile_options(ikm_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(ikm_common INTERFACE -fsanitize=address,undefined)
endif()

# One library per folder: every .cpp of the folder, headers beside them.
function(ikm_folder_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${_srcs} ${_hdrs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ikm_common ${ARG_LINKS})
endfunction()

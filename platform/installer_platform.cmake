# The installer's platforms: the window library and the Windows services.
#
#   vcl_classes     non-visual classes (streams, string lists, errors) over the
#                   Windows services; on the desktop over their stand-in
#   vcl_headless    the window library's portable part with the headless back
#                   end, for desktop tests
#   winsvc_desktop  the stand-in for the Windows drive and file services
#
# A Win32 build pairs VCL_PORTABLE_SOURCES with its own back end instead of
# desktop/vcl_headless.cpp.
set(VCL_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/vcl_forms.cpp)

add_library(vcl_classes STATIC ${CMAKE_CURRENT_LIST_DIR}/vcl_classes.cpp)
target_compile_options(vcl_classes PRIVATE -Wall -Wextra)

if(NOT WIN32)
  add_library(winsvc_desktop STATIC ${CMAKE_CURRENT_LIST_DIR}/desktop/winsvc_desktop.cpp)
  target_compile_options(winsvc_desktop PRIVATE -Wall -Wextra)
  target_link_libraries(vcl_classes PUBLIC winsvc_desktop)

  add_library(vcl_headless STATIC ${VCL_PORTABLE_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/desktop/vcl_headless.cpp)
  target_compile_options(vcl_headless PRIVATE -Wall -Wextra)
  target_link_libraries(vcl_headless PUBLIC vcl_classes)
endif()

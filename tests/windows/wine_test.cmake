# SPDX-License-Identifier: MIT
# Runs the Windows test programs through Wine. TICKWRIGHT_WINE_TEST is a script that finds the DLLs the programs
# import (a folder of links to Qt's and the compiler's), Qt's plugins, and quiets Wine; it runs in the Wine prefix
# WINEPREFIX, or where that is unset in the build tree's own (tools/test makes it afresh at each run).
set(dlls ${CMAKE_BINARY_DIR}/wine-dlls)
file(MAKE_DIRECTORY ${dlls})
foreach(target Qt6::Core Qt6::Gui Qt6::Widgets Qt6::PrintSupport Qt6::Test)
    get_target_property(location ${target} IMPORTED_LOCATION_RELEASE)
    if(NOT location)
        get_target_property(location ${target} IMPORTED_LOCATION)
    endif()
    get_filename_component(name ${location} NAME)
    file(CREATE_LINK ${location} ${dlls}/${name} SYMBOLIC)
endforeach()
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE location OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(CREATE_LINK ${location} ${dlls}/${dll} SYMBOLIC)
endforeach()
get_target_property(core Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(qt_prefix ${core} DIRECTORY)
get_filename_component(TICKWRIGHT_QT_PLUGINS ${qt_prefix}/../plugins ABSOLUTE)
set(TICKWRIGHT_WINE_DLLS ${dlls})
set(TICKWRIGHT_DEFAULT_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(TICKWRIGHT_WINE_TEST ${CMAKE_BINARY_DIR}/wine-test)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_test.sh.in ${TICKWRIGHT_WINE_TEST} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

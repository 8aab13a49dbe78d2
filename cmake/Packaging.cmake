# SPDX-License-Identifier: GPL-3.0-or-later
# Install rules and the Debian package: the program with its desktop entry, icons, metainfo and
# manual page; the camera library with its header and pkg-config file for other programs; the
# driver's Windows image and INF for the Windows machines the cameras also serve.

set(LUMENTA_APP_ID org.korvath.Lumenta)
set(LUMENTA_HOMEPAGE "https://korvath.org/lumenta" CACHE STRING
    "Project home page, named in the package and the metainfo")
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)

# The version the program prints and shows comes from the project version alone; only the two
# files that show it are compiled again when it changes.
if(TARGET Lumenta)
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/shell/main.cpp ${PROJECT_SOURCE_DIR}/shell/AboutDialog.cpp
                 TARGET_DIRECTORY Lumenta lumenta_ui
                 APPEND PROPERTY COMPILE_DEFINITIONS LUMENTA_VERSION="${PROJECT_VERSION}")
endif()

# The camera library and what building against it needs.
install(TARGETS libvyr LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/libvyr/libvyr.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
get_target_property(LIBVYR_VERSION libvyr VERSION)
configure_file(${packaging_dir}/libvyr.pc.in ${packaging_out}/libvyr.pc @ONLY)
install(FILES ${packaging_out}/libvyr.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET Lumenta)
    install(TARGETS Lumenta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The build tree keeps the name that the scripts and tests start; installed, the command is
    # lowercase like every other.
    set(installed_bin "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
    install(CODE "file(RENAME \"${installed_bin}/Lumenta\" \"${installed_bin}/lumenta\")")

    # Man pages and the changelog go compressed, without a time stamp so that builds repeat.
    find_program(GZIP_PROGRAM gzip REQUIRED)
    configure_file(${packaging_dir}/lumenta.1 ${packaging_out}/lumenta.1 @ONLY)
    configure_file(${packaging_dir}/metainfo.xml ${packaging_out}/${LUMENTA_APP_ID}.metainfo.xml
                   @ONLY)
    configure_file(${packaging_dir}/changelog ${packaging_out}/changelog @ONLY)
    set(generated ${packaging_out}/lumenta.1.gz ${packaging_out}/changelog.gz)
    foreach(file lumenta.1 changelog)
        add_custom_command(OUTPUT ${packaging_out}/${file}.gz
                           COMMAND ${GZIP_PROGRAM} -9nkf ${packaging_out}/${file}
                           DEPENDS ${packaging_out}/${file} VERBATIM)
    endforeach()
    # The 48-pixel icon is drawn from the scalable one.
    find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    add_custom_command(OUTPUT ${packaging_out}/lumenta-48.png
                       COMMAND ${RSVG_CONVERT} -w 48 -h 48 -o ${packaging_out}/lumenta-48.png
                               ${packaging_dir}/lumenta.svg
                       DEPENDS ${packaging_dir}/lumenta.svg VERBATIM)
    list(APPEND generated ${packaging_out}/lumenta-48.png)
    add_custom_target(lumenta_package_files ALL DEPENDS ${generated})

    install(FILES ${packaging_out}/lumenta.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${packaging_dir}/${LUMENTA_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${packaging_out}/${LUMENTA_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${packaging_dir}/lumenta.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME ${LUMENTA_APP_ID}.svg)
    install(FILES ${packaging_out}/lumenta-48.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
            RENAME ${LUMENTA_APP_ID}.png)
    install(FILES ${packaging_dir}/copyright ${packaging_out}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumenta)
endif()

# The driver's Windows image, built with mingw-w64 from the same sources as the tested driver.
# Sanitizer and fuzzing builds are never packaged and leave it out.
find_program(MINGW_CXX x86_64-w64-mingw32-g++)
set(windows_driver_default OFF)
if(MINGW_CXX AND LUMENTA_SANITIZE STREQUAL "" AND NOT LUMENTA_FUZZ)
    set(windows_driver_default ON)
endif()
option(LUMENTA_WINDOWS_DRIVER "Build the driver's Windows image and install it"
       ${windows_driver_default})
if(LUMENTA_WINDOWS_DRIVER)
    include(ExternalProject)
    set(windows_driver_dir ${PROJECT_BINARY_DIR}/windows-driver)
    set(windows_driver_args
        -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/driver/windows/mingw-w64-x86_64.cmake)
    if(CMAKE_CXX_COMPILER_LAUNCHER)
        list(APPEND windows_driver_args
             -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
             -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
    # BUILD_ALWAYS: the outer build cannot see the driver's sources change; the inner one can.
    ExternalProject_Add(windows_driver
        SOURCE_DIR ${PROJECT_SOURCE_DIR}/driver/windows
        BINARY_DIR ${windows_driver_dir}
        CMAKE_ARGS ${windows_driver_args}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${windows_driver_dir}/VYRUSB64.sys)
    install(FILES ${windows_driver_dir}/VYRUSB64.sys ${PROJECT_SOURCE_DIR}/driver/windows/VYRUSB64.inf
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lumenta/windows-driver)
endif()

# One package, lumenta, for the program and the library: the library has one user beside the
# programs its owners write, and an operator installs one file.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumenta)
set(CPACK_PACKAGE_VENDOR Korvath)
set(CPACK_PACKAGE_CONTACT "Lumenta developers <lumenta@korvath.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "acquisition program for cooled CCD cameras")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Lumenta takes single frames, focus and video runs and numbered sequences
with cooled CCD cameras, shows every image in a zoomable window with
histogram and statistics, measures stars for focusing, subtracts dark
frames, controls the cooler, and reads and writes FITS, IMG, raw and
16-bit PNG files.

The package also holds the camera library libvyr with its C header and
pkg-config file, and the camera driver for Windows with its INF file.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${LUMENTA_HOMEPAGE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Dependencies from the libraries the binaries load, plus the platform plugins that Qt loads
# only at run time; other programs linking libvyr get a shlibs entry.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
if(LIBVYR_HAS_INDI)
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "indi-bin")
endif()
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianTrigger.cmake)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)

# The programs' translations. The window's texts are written in Chinese and translated into
# English (pavona-weibo_en.ts); pavona-weibo-get's are written in English and translated into
# Chinese (pavona-weibo-get_zh_CN.ts). The build compiles both into .qm files and those into the
# resources of pavona_base (:/translations/); it never writes the .ts files. They are brought up
# to date with the sources by the target update_translations, run by hand:
#
#   cmake --build build --target update_translations
#
# A file is listed for the program that shows its texts. The engine's status lines are the
# window's; the reasons the engine gives for a failed image, album or start-up (ImageDownload,
# PartialFile, ImagePlacement, HiddenPageNetwork, ImageDB, RunLock, WorkingFolder) are English
# in both programs, because the same text goes into the log, which stays English. Config.cpp and
# SlowDownWatch.cpp hold a few of those English texts beside the window's Chinese ones; in the
# English translation they stand as they are written.

find_package(Qt5 5.15 REQUIRED COMPONENTS LinguistTools)

set(pavona_translations_dir "${PROJECT_SOURCE_DIR}/translations")
set(PAVONA_WINDOW_TS "${pavona_translations_dir}/pavona-weibo_en.ts")
set(PAVONA_GET_TS "${pavona_translations_dir}/pavona-weibo-get_zh_CN.ts")

file(GLOB pavona_window_ui_sources RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
     "${PROJECT_SOURCE_DIR}/src/UI/*.cpp" "${PROJECT_SOURCE_DIR}/src/UI/*.ui")
file(GLOB pavona_window_parser_sources RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
     "${PROJECT_SOURCE_DIR}/src/PageParser/*.cpp")
set(PAVONA_WINDOW_TEXT_SOURCES
    ${pavona_window_ui_sources}
    ${pavona_window_parser_sources}
    src/Browser/NavigatorView.cpp
    src/Common/Config.cpp
    src/Download/AlbumControl.cpp
    src/Download/CoverControl.cpp
    src/Download/DownloadControl.cpp
    src/Service/SlowDownWatch.cpp
    src/Transfer/ImageControl.cpp)
file(GLOB pavona_get_cli_sources RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
     "${PROJECT_SOURCE_DIR}/src/cli/*.cpp")
# The sign-in import's texts are the command line's; the window in Chinese reads them from its
# translation too (Translations.cpp).
set(PAVONA_GET_TEXT_SOURCES ${pavona_get_cli_sources} src/Common/Translations.cpp
    src/Browser/CookieImport.cpp src/Browser/FirefoxCookieStore.cpp
    src/Browser/FirefoxProfiles.cpp src/Browser/NetscapeCookieFile.cpp)

# For the test that checks every file with a Chinese text is listed for the window.
set(pavona_listed "")
foreach(file ${PAVONA_WINDOW_TEXT_SOURCES})
  string(APPEND pavona_listed "pavona-weibo_en.ts ${file}\n")
endforeach()
foreach(file ${PAVONA_GET_TEXT_SOURCES})
  string(APPEND pavona_listed "pavona-weibo-get_zh_CN.ts ${file}\n")
endforeach()
file(WRITE "${CMAKE_BINARY_DIR}/generated/translation-sources.txt.new" "${pavona_listed}")
configure_file("${CMAKE_BINARY_DIR}/generated/translation-sources.txt.new"
               "${CMAKE_BINARY_DIR}/generated/translation-sources.txt" COPYONLY)

# .qm files in this folder of the build tree, and the resource file that lists them.
qt5_add_translation(PAVONA_QM_FILES "${PAVONA_WINDOW_TS}" "${PAVONA_GET_TS}")
set(PAVONA_QM_ENTRIES "")
foreach(qm ${PAVONA_QM_FILES})
  get_filename_component(qm_name "${qm}" NAME)
  string(APPEND PAVONA_QM_ENTRIES "    <file alias=\"${qm_name}\">${qm}</file>\n")
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/cmake/translations.qrc.in"
               "${CMAKE_BINARY_DIR}/generated/translations.qrc" @ONLY)
set(PAVONA_TRANSLATION_RESOURCES ${PAVONA_QM_FILES}
                                 "${CMAKE_BINARY_DIR}/generated/translations.qrc")

# lupdate keeps every translation whose source text is still there, adds new texts as
# unfinished (Qt Linguist, or an edit of the .ts, gives them their translation) and drops texts
# that are gone. No line numbers, so that a change of code elsewhere changes no .ts file.
set(pavona_lupdate_options -silent -no-obsolete -locations none)
add_custom_target(update_translations
                  COMMAND Qt5::lupdate ${pavona_lupdate_options} -source-language zh_CN
                          -target-language en ${PAVONA_WINDOW_TEXT_SOURCES} -ts
                          "${PAVONA_WINDOW_TS}"
                  COMMAND Qt5::lupdate ${pavona_lupdate_options} -source-language en
                          -target-language zh_CN ${PAVONA_GET_TEXT_SOURCES} -ts "${PAVONA_GET_TS}"
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                  COMMENT "Updating translations/*.ts from the sources"
                  VERBATIM)

# What a packaged desktop program brings besides its programs: the menu entry, the icons, the
# AppStream data, the manual pages, the shell completion and the documents; and the Debian
# package (cpack -G DEB, or scripts/package) that carries them all.

set(PAVONA_APP_ID "example.pavona.Weibo")
set(pavona_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(pavona_generated "${CMAKE_BINARY_DIR}/packaging")
set(pavona_metainfo "${pavona_packaging}/${PAVONA_APP_ID}.metainfo.xml")
set(PAVONA_PACKAGE_MAINTAINER "pavona-weibo developers <feedback@pavona.example>" CACHE STRING
    "Maintainer of the Debian package: name <address>")

# The metainfo's newest release dates the manual pages and the changelog; it has to be the
# version built.
file(STRINGS "${pavona_metainfo}" pavona_releases REGEX "<release ")
list(GET pavona_releases 0 pavona_release)
string(REGEX MATCH "version=\"([^\"]*)\"" pavona_match "${pavona_release}")
set(pavona_release_version "${CMAKE_MATCH_1}")
string(REGEX MATCH "date=\"([^\"]*)\"" pavona_match "${pavona_release}")
set(PAVONA_RELEASE_DATE "${CMAKE_MATCH_1}")
if(NOT pavona_release_version STREQUAL PROJECT_VERSION)
  message(WARNING "The newest release in ${pavona_metainfo} is ${pavona_release_version}, "
                  "not ${PROJECT_VERSION}: add a <release> for ${PROJECT_VERSION} there.")
endif()

# Manual pages, gzipped as Debian ships them (-9n: smallest, without a time stamp).
# pavona-weibo-get's is made from its --help, so that it lists the options the program has.
find_program(PAVONA_GZIP gzip)
find_program(PAVONA_HELP2MAN help2man)
if(NOT PAVONA_GZIP)
  message(FATAL_ERROR "gzip not found: install the Debian package gzip")
endif()
configure_file("${pavona_packaging}/pavona-weibo.1.in" "${pavona_generated}/pavona-weibo.1"
               @ONLY)
add_custom_command(OUTPUT "${pavona_generated}/pavona-weibo.1.gz"
                   COMMAND "${PAVONA_GZIP}" -9nkf pavona-weibo.1
                   DEPENDS "${pavona_generated}/pavona-weibo.1"
                   WORKING_DIRECTORY "${pavona_generated}" VERBATIM)
set(pavona_man_pages "${pavona_generated}/pavona-weibo.1.gz")
# The Chinese pages go into man/zh_CN/man1/, where man finds them under a Chinese locale.
file(MAKE_DIRECTORY "${pavona_generated}/zh_CN")
configure_file("${pavona_packaging}/pavona-weibo.zh_CN.1.in" "${pavona_generated}/zh_CN/pavona-weibo.1"
               @ONLY)
add_custom_command(OUTPUT "${pavona_generated}/zh_CN/pavona-weibo.1.gz"
                   COMMAND "${PAVONA_GZIP}" -9nkf pavona-weibo.1
                   DEPENDS "${pavona_generated}/zh_CN/pavona-weibo.1"
                   WORKING_DIRECTORY "${pavona_generated}/zh_CN" VERBATIM)
set(pavona_chinese_man_pages "${pavona_generated}/zh_CN/pavona-weibo.1.gz")
if(PAVONA_HELP2MAN)
  # Dated by the release too, not by the day of the build.
  execute_process(COMMAND date -u -d "${PAVONA_RELEASE_DATE}" +%s
                  OUTPUT_VARIABLE pavona_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE pavona_date_failed ERROR_QUIET)
  set(pavona_release_epoch "")
  if(NOT pavona_date_failed)
    set(pavona_release_epoch "SOURCE_DATE_EPOCH=${pavona_epoch}")
  endif()
  add_custom_command(
    OUTPUT "${pavona_generated}/pavona-weibo-get.1.gz"
    # In English whatever the builder's locale: the --help is translated.
    COMMAND "${CMAKE_COMMAND}" -E env --unset=LANGUAGE --unset=LC_MESSAGES LC_ALL=C.UTF-8
            QT_QPA_PLATFORM=offscreen ${pavona_release_epoch}
            "${PAVONA_HELP2MAN}" --no-info
            --name "list or download the photo albums of a Sina Weibo user, without a window"
            --include "${pavona_packaging}/pavona-weibo-get.h2m"
            --output pavona-weibo-get.1 "$<TARGET_FILE:pavona-weibo-get>"
    COMMAND "${PAVONA_GZIP}" -9nkf pavona-weibo-get.1
    DEPENDS pavona-weibo-get "${pavona_packaging}/pavona-weibo-get.h2m"
    WORKING_DIRECTORY "${pavona_generated}" VERBATIM)
  list(APPEND pavona_man_pages "${pavona_generated}/pavona-weibo-get.1.gz")

  # The Chinese page from the Chinese --help. help2man names its sections in Chinese, and reads
  # the program's text right, only under a zh_CN.UTF-8 locale: the build makes one of its own
  # (localedef, from the definitions of Debian's locales package) rather than count on the
  # builder's.
  find_program(PAVONA_LOCALEDEF localedef)
  if(PAVONA_LOCALEDEF AND EXISTS /usr/share/i18n/locales/zh_CN)
    set(pavona_locales "${pavona_generated}/locale")
    add_custom_command(OUTPUT "${pavona_locales}/zh_CN.UTF-8/LC_CTYPE"
                       COMMAND "${CMAKE_COMMAND}" -E make_directory "${pavona_locales}"
                       COMMAND "${PAVONA_LOCALEDEF}" -c -i zh_CN -f UTF-8
                               "${pavona_locales}/zh_CN.UTF-8"
                       VERBATIM)
    add_custom_command(
      OUTPUT "${pavona_generated}/zh_CN/pavona-weibo-get.1.gz"
      COMMAND "${CMAKE_COMMAND}" -E env --unset=LANGUAGE --unset=LC_MESSAGES LC_ALL=C.UTF-8
              "LOCPATH=${pavona_locales}" QT_QPA_PLATFORM=offscreen ${pavona_release_epoch}
              "${PAVONA_HELP2MAN}" --no-info --locale=zh_CN.UTF-8
              # The name is in the include file: help2man takes its arguments for Latin-1.
              --include "${pavona_packaging}/pavona-weibo-get.zh_CN.h2m"
              --output pavona-weibo-get.1 "$<TARGET_FILE:pavona-weibo-get>"
      COMMAND "${PAVONA_GZIP}" -9nkf pavona-weibo-get.1
      DEPENDS pavona-weibo-get "${pavona_packaging}/pavona-weibo-get.zh_CN.h2m"
              "${pavona_locales}/zh_CN.UTF-8/LC_CTYPE"
      WORKING_DIRECTORY "${pavona_generated}/zh_CN" VERBATIM)
    list(APPEND pavona_chinese_man_pages "${pavona_generated}/zh_CN/pavona-weibo-get.1.gz")
  else()
    message(STATUS "localedef or the zh_CN locale definition not found: pavona-weibo-get is "
                   "installed without its Chinese manual page (install locales, or run "
                   "scripts/bootstrap)")
  endif()
else()
  message(STATUS "help2man not found: pavona-weibo-get is installed without its manual page "
                 "(install help2man, or run scripts/bootstrap)")
endif()

# systemd user units: the service names the program where it is installed, so it is written at
# install time, when the prefix is known (cpack installs under /usr whatever the build's prefix
# is). The build tree's copy names the program of the build tree, for the tests.
set(PAVONA_SYSTEMD_USER_DIR "lib/systemd/user" CACHE STRING
    "Folder under the install prefix for the systemd user units")
set(PAVONA_GET_PROGRAM "${CMAKE_BINARY_DIR}/src/cli/pavona-weibo-get")
configure_file("${pavona_packaging}/pavona-weibo-get.service.in"
               "${pavona_generated}/pavona-weibo-get.service" @ONLY)
configure_file("${pavona_packaging}/pavona-weibo-get.timer"
               "${pavona_generated}/pavona-weibo-get.timer" COPYONLY)
install(CODE "set(PAVONA_GET_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pavona-weibo-get\")
configure_file(\"${pavona_packaging}/pavona-weibo-get.service.in\"
               \"${pavona_generated}/installed/pavona-weibo-get.service\" @ONLY)")
install(FILES "${pavona_generated}/installed/pavona-weibo-get.service"
              "${pavona_packaging}/pavona-weibo-get.timer"
        DESTINATION "${PAVONA_SYSTEMD_USER_DIR}")

# Debian wants a changelog beside the copyright file, in its own format.
execute_process(COMMAND date -R -u -d "${PAVONA_RELEASE_DATE}"
                OUTPUT_VARIABLE pavona_changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE pavona_date_failed ERROR_QUIET)
if(pavona_date_failed)
  string(TIMESTAMP pavona_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file("${pavona_packaging}/changelog.in" "${pavona_generated}/changelog" @ONLY)
add_custom_command(OUTPUT "${pavona_generated}/changelog.gz"
                   COMMAND "${PAVONA_GZIP}" -9nkf changelog
                   DEPENDS "${pavona_generated}/changelog"
                   WORKING_DIRECTORY "${pavona_generated}" VERBATIM)
add_custom_target(pavona_packaging_files ALL
                  DEPENDS ${pavona_man_pages} ${pavona_chinese_man_pages}
                          "${pavona_generated}/changelog.gz")

# bash-completion looks in its completionsdir, which is under its own prefix; the same folder
# under this build's prefix (and ~/.local/share/bash-completion/completions) serves.
set(pavona_completion_dir "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(pavona_completions bash-completion completionsdir)
  pkg_get_variable(pavona_completions_prefix bash-completion prefix)
  string(LENGTH "${pavona_completions_prefix}/" pavona_prefix_length)
  string(FIND "${pavona_completions}" "${pavona_completions_prefix}/" pavona_at)
  if(pavona_completions_prefix AND pavona_at EQUAL 0)
    string(SUBSTRING "${pavona_completions}" ${pavona_prefix_length} -1 pavona_completion_dir)
  endif()
endif()
set(PAVONA_BASH_COMPLETION_DIR "${pavona_completion_dir}" CACHE STRING
    "Folder under the install prefix where bash-completion looks for completions")

install(FILES "${pavona_packaging}/${PAVONA_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(DIRECTORY "${pavona_packaging}/icons/hicolor" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons"
        FILES_MATCHING PATTERN "pavona-weibo.png")
install(FILES "${pavona_metainfo}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES ${pavona_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES ${pavona_chinese_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/zh_CN/man1")
install(FILES "${pavona_packaging}/pavona-weibo-get.bash-completion"
        DESTINATION "${PAVONA_BASH_COMPLETION_DIR}" RENAME pavona-weibo-get)
install(FILES "${pavona_packaging}/copyright" "${pavona_generated}/changelog.gz"
              "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/README.zh-CN.md"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The Debian package: pavona-weibo_<version>_<arch>.deb. dpkg-shlibdeps finds the libraries the
# programs link (libcurl4 among them, which images and the version file go through); the SQLite
# driver is a plugin that Qt loads by name, so it is named here, and so are libcurl4 and the CAs
# that both the pages and libcurl trust. The jQuery build is compiled into the programs and needs
# no package at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pavona-weibo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download the photo albums of Sina Weibo users")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PAVONA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pavona.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5sql5-sqlite, libcurl4, ca-certificates")
# Opening folders and exported lists goes through xdg-open; nicknames, album titles and
# captions are Chinese, and so are the window's own texts on a Chinese desktop, where Qt's own
# translation gives the standard buttons Chinese texts too.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "xdg-utils, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, qttranslations5-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pavona Weibo downloads the photo albums of Sina Weibo users to the local disk:
one folder per user, one per album, each image under its caption. You sign in
inside the program's own browser tab, pick a user found on the page, tick
albums and download them with five parallel connections, resuming interrupted
transfers. A local database remembers what was downloaded, so a later run
fetches only what is new. pavona-weibo-get is the same downloader without a
window, for scripts and cron jobs.

Pavona 微博相册下载助手把新浪微博用户的相册下载到本地磁盘：每个用户一个文件夹，
每个相册一个文件夹，每张图片以它的微博摘要命名。在程序自带的浏览器中登录，选择
页面上检测到的用户，勾选相册即可用五个并行连接下载，中断的传输会续传。本地数据库
记住已下载的图片，下次只下载新增的内容。pavona-weibo-get 是不带窗口的同一个下载
器，适合脚本和定时任务。")
include(CPack)

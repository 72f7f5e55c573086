include_guard(GLOBAL)
# Every outside library is found once here and exposed as an imported target.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread filesystem serialization date_time regex)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Net NetSSL Crypto Zip)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
if(NOT benchmark_FOUND)
  set(QV_BUILD_BENCH OFF CACHE BOOL "" FORCE)
endif()

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
add_library(qv::ffmpeg ALIAS PkgConfig::FFMPEG)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libturbojpeg libjpeg)
add_library(qv::jpeg ALIAS PkgConfig::LIBJPEG)
# Bonjour (DNS-SD browse, resolve, publish) through Avahi's native client
# library, which talks to avahi-daemon over D-Bus.
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
add_library(qv::avahi ALIAS PkgConfig::AVAHI)
# The desktop's Secret Service (the viewer's saved recorder passwords).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(qv::libsecret ALIAS PkgConfig::LIBSECRET)
# OpenCV for motion analysis (MOG2 background model) and the face cascade.
# Only the analytics sources include its headers.
find_package(OpenCV REQUIRED COMPONENTS core imgproc video objdetect)
add_library(qv_opencv_imported INTERFACE IMPORTED GLOBAL)
target_include_directories(qv_opencv_imported SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(qv_opencv_imported INTERFACE ${OpenCV_LIBS})
add_library(qv::opencv ALIAS qv_opencv_imported)
# Qt 6 for the viewer only: its targets name the modules they link
# (Qt6::Core, Qt6::Network, Qt6::Gui, Qt6::Widgets), and cmake/layering.txt
# says which target may use which; the recorder's targets use none.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Widgets Multimedia Test)
# Qt Test would put the test's source and build folders on every compile
# line (QT_TESTCASE_SOURCEDIR/BUILDDIR, for QFINDTESTDATA, which no test
# uses); without them the compiler cache serves a clone in any folder.
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)

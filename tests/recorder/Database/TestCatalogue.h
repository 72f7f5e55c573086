// The catalogue a test program works on: the tests hand it to every part
// they make that reads or writes the catalogue, as the runtime hands down
// its own.
#pragma once

#include "recorder/Database/Catalogue.h"

namespace QVTest {

inline QVLib::Catalogue& testCatalogue() {
    // Never destroyed: a part a test leaves behind may still use it at exit.
    static QVLib::Catalogue* catalogue = new QVLib::Catalogue();
    return *catalogue;
}

}  // namespace QVTest

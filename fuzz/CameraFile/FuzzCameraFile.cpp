// Camera files as they come from elsewhere: any bytes, read into a camera.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "QVLib/Container/Container.h"
#include "ui/devices/CameraFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QVLib::AutoContainer camera = QVLib::Container::create();
    QString error;
    Ui::CameraFile::decode(bytes, QStringLiteral("Camera"), camera.get(), &error);
    return 0;
}

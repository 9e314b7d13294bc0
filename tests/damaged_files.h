#pragma once

#include "fault_support.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <random>

namespace gps::test {

// A good catalogue of `records` records damaged in one way, written at `path`.
// "unreadable" is a good catalogue that an unprivileged user may not read.
inline void writeDamaged(const QString& kind, const QString& path, int records = 300) {
    QFile::remove(path);
    if (kind == "directory") {
        QDir().mkpath(path);
        return;
    }
    if (kind == "zero bytes") {
        writeBytes(path, QByteArray());
        return;
    }
    if (kind == "random bytes") {
        std::mt19937 rng(7);
        QByteArray bytes(64 * 1024, '\0');
        for (char& c : bytes) c = char(rng());
        writeBytes(path, bytes);
        return;
    }
    if (kind == "plain sqlite") {
        Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, QByteArray());
        createSchema(c);
        return;
    }
    if (kind == "no GPS table" || kind == "missing columns") {
        Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, testKey());
        applyCipherSettings(c);
        if (kind == "no GPS table") c.exec("CREATE TABLE other(x)");
        else c.exec("CREATE TABLE GPS(设备品牌,设备型号)");
        return;
    }
    QList<DeviceRecord> list;
    for (int i = 0; i < records; ++i) list << fault::sourceRecord(i);
    const QString temp = path + ".good";
    QFile::remove(temp);
    makeCatalogue(temp, list, kind == "other password" ? QByteArray("not-the-key") : testKey());
    QByteArray bytes = fileBytes(temp);
    QFile::remove(temp);
    if (kind == "truncated") bytes.truncate(bytes.size() / 2);
    if (kind == "flipped byte") bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
    writeBytes(path, bytes);
    if (kind == "unreadable") {
        fault::handOver(QFileInfo(path).absolutePath(), 0755);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

}  // namespace gps::test

/*
 * Builds catalogue files that are broken in one named way, for tests that open bad files. Kinds
 * that are broken in their structure are made directly and return early: a folder, an empty file,
 * random bytes, a file never given the cipher settings, or a keyed file whose GPS table is wrong.
 * Every other kind starts from a good catalogue of fault::sourceRecord rows, built in a side file
 * whose bytes are then cut short, bit-flipped or withheld. A kind name matching none of the checks
 * falls through and leaves an intact catalogue.
 */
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
    // Clears any file at `path` so each kind starts from nothing.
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
        // The fixed seed gives the same 64 KiB on every run, so a failure can be reproduced.
        std::mt19937 rng(7);
        QByteArray bytes(64 * 1024, '\0');
        for (char& c : bytes) c = char(rng());
        writeBytes(path, bytes);
        return;
    }
    if (kind == "plain sqlite") {
        Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, QByteArray());
        // Right schema, but applyCipherSettings is never called here, unlike the three kinds
        // below.
        createSchema(c);
        return;
    }
    // These three do use the test key and cipher settings, so the file opens and only the GPS
    // table is wrong.
    if (kind == "no GPS table" || kind == "missing columns" || kind == "编号 not a key") {
        Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, testKey());
        applyCipherSettings(c);
        if (kind == "no GPS table") {
            c.exec("CREATE TABLE other(x)");
        } else if (kind == "missing columns") {
            c.exec("CREATE TABLE GPS(设备品牌,设备型号)");
        } else {
            // Every column there, but two records share 编号 1.
            c.exec(
                "CREATE TABLE GPS(编号 INTEGER,设备品牌,设备型号,设备类型,设备方案,屏幕尺寸,分辨率,系统内存,"
                "内置容量,内置卡名1,内置卡名2,外置卡名1,外置卡名2,系统版本,GPS端口,GPS端口速率,外置卡类型)");
            // Both rows get 编号 1; their other columns stay NULL.
            c.exec("INSERT INTO GPS(编号,设备品牌,设备型号) VALUES(1,'A','1'),(1,'B','2')");
        }
        return;
    }
    QList<DeviceRecord> list;
    for (int i = 0; i < records; ++i) list << fault::sourceRecord(i);
    // The good catalogue goes to a side file and is read into memory, so the damage is done before
    // anything reaches `path`.
    const QString temp = path + ".good";
    QFile::remove(temp);
    makeCatalogue(temp, list, kind == "other password" ? QByteArray("not-the-key") : testKey());
    QByteArray bytes = fileBytes(temp);
    QFile::remove(temp);
    // A file of 8192 bytes, for example, keeps its first 4096.
    if (kind == "truncated") bytes.truncate(bytes.size() / 2);
    // XOR with 0x10 changes one bit of the middle byte (byte 4096 of 8192) and leaves the length
    // alone.
    if (kind == "flipped byte") bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
    writeBytes(path, bytes);
    if (kind == "unreadable") {
        // The folder goes to the unprivileged user with 0755 so it can be entered, while the file
        // keeps its owner and owner-only bits, so Unprivileged cannot read it.
        fault::handOver(QFileInfo(path).absolutePath(), 0755);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

}  // namespace gps::test

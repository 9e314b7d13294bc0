// Makes the benchmark catalogues that are missing and prints one line per size and
// shape: "<size> <shape> <master path> <collected path>".
// Usage: gps_bench_fixtures [--fixtures=DIR] [--shapes=one-pair,...] [--records=SIZE] [size...]
// --records=SIZE prints instead the records the benchmarks test against a master of
// SIZE records of the first shape given, one per line, fields separated by tabs:
// "filter" (brand, model), "hit", then "miss" lines (the same records bench_database
// uses), so the bare-engine scripts use them too.
// --sheets prints instead, per size, the files bench_import uses, made when missing:
// "<size> <shape> <empty master> <master> <sheet csv> <sheet xlsx>" (the sheet's
// SIZE records against the master of SIZE records, see ensureSheetFixtures()).

#include "catalogue_generator.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

int main(int argc, char** argv) {
    using namespace gps::bench;
    QCoreApplication app(argc, argv);
    QString dir;
    std::vector<uint64_t> sizes;
    std::vector<Shape> shapes = allShapes();
    uint64_t recordsFor = 0;
    bool sheets = false;
    try {
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], "--fixtures=", 11) == 0) {
                dir = QString::fromLocal8Bit(argv[i] + 11);
            } else if (std::strncmp(argv[i], "--shapes=", 9) == 0) {
                shapes = parseShapes(QString::fromLatin1(argv[i] + 9));
            } else if (std::strcmp(argv[i], "--sheets") == 0) {
                sheets = true;
            } else if (std::strncmp(argv[i], "--records=", 10) == 0) {
                recordsFor = std::strtoull(argv[i] + 10, nullptr, 10);
            } else {
                sizes.push_back(std::strtoull(argv[i], nullptr, 10));
            }
        }
        if (shapes.empty()) throw std::invalid_argument("no shape given");
        if (recordsFor > 0) {
            const CatalogueGenerator& gen = generator(shapes.front());
            auto print = [](const char* kind, const RawRecord& r) {
                std::printf("%s", kind);
                for (const std::string& f : r) std::printf("\t%s", f.c_str());
                std::printf("\n");
            };
            std::printf("filter\t%s\t%s\n", gen.queryBrand().c_str(), gen.queryModel(recordsFor).c_str());
            print("hit", gen.record(hitIndex(recordsFor)));
            for (uint64_t i = 0; i < 64; ++i) print("miss", gen.record(missIndex(i)));
            return 0;
        }
        if (sizes.empty()) sizes = {10000, 100000, 1000000};
        const QString folder = fixtureDir(dir);
        if (sheets) {
            const QString empty = ensureEmptyMaster(folder);
            for (uint64_t size : sizes) {
                const Shape shape = shapes.front();
                const QString master = ensureFixtures(folder, size, shape).master;
                const SheetFixtures sheet = ensureSheetFixtures(folder, size, size, shape);
                std::printf("%llu %s %s %s %s %s\n", static_cast<unsigned long long>(size), shapeName(shape),
                            qPrintable(empty), qPrintable(master), qPrintable(sheet.csv),
                            qPrintable(sheet.xlsx));
                std::fflush(stdout);
            }
            return 0;
        }
        for (uint64_t size : sizes) {
            for (Shape shape : shapes) {
                const auto set = ensureFixtures(folder, size, shape);
                std::printf("%llu %s %s %s\n", static_cast<unsigned long long>(size), shapeName(shape),
                            qPrintable(set.master), qPrintable(set.collected));
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// Doubles through a real SQLite file: every finite double that Insert, BatchInsert and Update
// write reads back bit for bit, whatever SQLite's own text parser makes of its literal (SQLite
// 3.40 reads about one shortest round-trip text in 10 000 as its neighbour: 17234.67122134489
// as 17234.671221344892).
#include <sqlite3.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "test_support.h"

namespace {

constexpr size_t kColumns = 16;
constexpr const char* kNames[kColumns] = {"v0", "v1", "v2",  "v3",  "v4",  "v5",  "v6",  "v7",
                                          "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15"};

// Sixteen REAL columns, so that a statement carries many doubles.
struct Reals {
    int64_t id = -1;
    std::array<double, kColumns> v{};

    static const char* const table_name;
    template <class Ar>
    void VisitFields(Ar& ar) {
        [&]<size_t... I>(std::index_sequence<I...>) {
            (ar.Visit(Field(kNames[I], v[I])), ...);
        }(std::make_index_sequence<kColumns>());
    }
};
const char* const Reals::table_name = "Reals";

uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

// The bits and the value.
std::string Shown(double d) {
    char text[64];
    std::snprintf(text, sizeof text, "%016llx (%.17g)", static_cast<unsigned long long>(Bits(d)), d);
    return text;
}

// What a REAL column gives back for a finite double: the double itself, except that SQLite
// stores a REAL that is a whole number as an integer, so a negative zero comes back as zero.
uint64_t StoredBits(double d) { return d == 0 ? 0 : Bits(d); }

// Every kind of boundary: zeros, subnormals, around the smallest normal double, the largest,
// whole numbers where SQLite's integer form of a REAL begins and ends, the powers of ten from
// 1e-320 to 1e308 with their neighbours, and texts SQLite's parser is known to misread.
std::vector<double> Boundaries() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> b = {0.0,
                             -0.0,
                             std::numeric_limits<double>::denorm_min(),
                             2 * std::numeric_limits<double>::denorm_min(),
                             3 * std::numeric_limits<double>::denorm_min(),
                             DBL_MIN - std::numeric_limits<double>::denorm_min(),
                             DBL_MIN / 2,
                             std::nextafter(DBL_MIN, 0.0),
                             DBL_MIN,
                             std::nextafter(DBL_MIN, inf),
                             2 * DBL_MIN,
                             DBL_MAX,
                             std::nextafter(DBL_MAX, 0.0),
                             DBL_MAX / 2,
                             DBL_EPSILON,
                             1.0,
                             std::nextafter(1.0, 0.0),
                             std::nextafter(1.0, inf),
                             0.1,
                             0.1 + 0.2,
                             1.0 / 3.0,
                             33.3,
                             0.0000001,
                             17234.67122134489,
                             std::bit_cast<double>(uint64_t{0x40d0d4aaf54a5f2b}),
                             0x1p52,
                             0x1p53,
                             0x1p53 + 2,
                             0x1p62,
                             0x1p63,
                             std::nextafter(0x1p63, 0.0),
                             0x1p64,
                             1e300};
    for (int k = 1; k <= 1074; k += 7) b.push_back(std::ldexp(1.0, -k));  // powers of two down to the smallest
    for (int k = -320; k <= 308; ++k) {
        const double p = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
        b.push_back(p);
        b.push_back(std::nextafter(p, 0.0));
        b.push_back(std::nextafter(p, inf));
    }
    const size_t positive = b.size();
    for (size_t i = 0; i < positive; ++i) b.push_back(-b[i]);
    return b;
}

// The boundaries, then `count` random finite bit patterns, spread over every exponent.
std::vector<double> Values(size_t count) {
    std::vector<double> values = Boundaries();
    std::mt19937_64 random(20240731);
    while (count > 0) {
        const double d = std::bit_cast<double>(random());
        if (!std::isfinite(d)) continue;
        values.push_back(d);
        --count;
    }
    return values;
}

std::vector<Reals> Rows(const std::vector<double>& values) {
    std::vector<Reals> rows((values.size() + kColumns - 1) / kColumns);
    for (size_t i = 0; i < values.size(); ++i) rows[i / kColumns].v[i % kColumns] = values[i];
    return rows;
}

class ExactDoubles : public testing::Test {
protected:
    void SetUp() override {
        quillet::SetOutput(nullptr);
        db = DBAccess::CreateSQLite(dir.File("doubles.db3"), logger, &err);
        ASSERT_NE(db, nullptr) << err;
        ASSERT_TRUE(db->CreateTable<Reals>(&err)) << err;
    }

    // The table's rows against `expected`, by id from 1, as SQLite holds them (sqlite3_column_double
    // gives the stored double itself); or, with `through_layer`, as Select reads them. Stops
    // after a few differences.
    void ExpectStored(const std::vector<Reals>& expected, const char* how, bool through_layer = false) {
        SCOPED_TRACE(how);
        std::vector<Reals> rows;
        if (through_layer) {
            rows = db->Select<Reals>(&err);
        } else {
            sqlite3_stmt* raw = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db->sqlite->db.get(), "SELECT * FROM [Reals] ORDER BY [id]", -1, &raw, nullptr),
                      SQLITE_OK);
            SqliteStatement statement(raw);
            while (sqlite3_step(raw) == SQLITE_ROW) {
                Reals& row = rows.emplace_back();
                row.id = sqlite3_column_int64(raw, 0);
                for (size_t c = 0; c < kColumns; ++c) {
                    const int column = static_cast<int>(c) + 1;
                    // NaN is stored as a text, which reads as 0 here: a NaN of its own stands for it.
                    row.v[c] = sqlite3_column_type(raw, column) == SQLITE_FLOAT
                                   ? sqlite3_column_double(raw, column)
                                   : std::numeric_limits<double>::quiet_NaN();
                }
            }
        }
        ASSERT_EQ(rows.size(), expected.size()) << err;
        size_t wrong = 0, first_wrong = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            ASSERT_EQ(rows[r].id, static_cast<int64_t>(r) + 1);
            for (size_t c = 0; c < kColumns; ++c) {
                const double want = expected[r].v[c], got = rows[r].v[c];
                if (std::isnan(want) ? std::isnan(got) : Bits(got) == StoredBits(want)) continue;
                if (wrong++ < 5) {
                    ADD_FAILURE() << "row " << r + 1 << " column " << c << ": wrote " << Shown(want) << ", read "
                                  << Shown(got);
                }
                if (wrong == 1) first_wrong = r;
            }
        }
        EXPECT_EQ(wrong, 0u) << "of " << rows.size() * kColumns << " doubles; the first in row " << first_wrong + 1;
    }

    test_support::TempDir dir;
    quillet::Logger logger;
    std::string err;
    std::shared_ptr<DBAccess> db;
};

// A million random bit patterns and every boundary through each of the three writes, in blocks
// so that the file is written once per write.
TEST_F(ExactDoubles, EveryFiniteDoubleReadsBackBitForBit) {
    std::vector<Reals> rows = Rows(Values(1'000'000));
    // NaN in a few columns: it stays a literal among the doubles around it.
    for (size_t r = 0; r < rows.size(); r += 997) rows[r].v[r % kColumns] = std::numeric_limits<double>::quiet_NaN();

    ASSERT_TRUE(db->BeginTransaction(&err)) << err;
    constexpr size_t kBatch = 2000;
    for (size_t at = 0; at < rows.size(); at += kBatch) {
        const std::vector<Reals> batch(rows.begin() + at, rows.begin() + std::min(rows.size(), at + kBatch));
        ASSERT_TRUE(db->BatchInsert(batch, &err)) << err;
    }
    ASSERT_TRUE(db->EndTransaction(&err)) << err;
    ExpectStored(rows, "BatchInsert");

    // Each row takes the values of the next one.
    std::vector<Reals> moved(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        moved[r] = rows[(r + 1) % rows.size()];
        moved[r].id = static_cast<int64_t>(r) + 1;
    }
    ASSERT_TRUE(db->BeginTransaction(&err)) << err;
    for (const Reals& row : moved) ASSERT_TRUE(db->Update(row, &err)) << err;
    ASSERT_TRUE(db->EndTransaction(&err)) << err;
    ExpectStored(moved, "Update");

    ASSERT_TRUE(db->DropTable<Reals>(&err)) << err;
    ASSERT_TRUE(db->CreateTable<Reals>(&err)) << err;
    ASSERT_TRUE(db->BeginTransaction(&err)) << err;
    for (Reals row : rows) ASSERT_TRUE(db->Insert(row, &err)) << err;
    ASSERT_TRUE(db->EndTransaction(&err)) << err;
    ExpectStored(rows, "Insert");
    // And as the layer's reader reads them.
    ExpectStored(rows, "Insert, read by Select", true);
}

}  // namespace

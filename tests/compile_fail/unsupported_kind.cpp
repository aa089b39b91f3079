// Must not compile: each case uses a field kind that the archive has no handler for. Built once
// per CASE; with CASE=0 it must compile (the control).
#include <cstdint>
#include <string>
#include <vector>

#include "database/db_access.h"
#include "db/test_records.h"

enum class Unnamed { a, b };

struct Wide {
    int64_t id = -1;
#if CASE == 1
    int64_t big = 0;  // no literal for 64-bit integers
#elif CASE == 2
    uint64_t big = 0;  // no column type for unsigned integers
#elif CASE == 3
    Unnamed kind = Unnamed::a;  // an enumeration without a name table
#elif CASE == 4
    double money = 0;  // decimal columns have no reader
#else
    int32_t small = 0;
#endif
    static const char* const table_name;
    template <class Ar>
    void VisitFields(Ar& ar) {
#if CASE == 1 || CASE == 2
        ar.Visit(Field("big", big));
#elif CASE == 3
        ar.Visit(Field("kind", kind));
#elif CASE == 4
        ar.Visit(Field<DbNumeric<20, 2>>("money", money));
#else
        ar.Visit(Field("small", small));
#endif
    }
};
const char* const Wide::table_name = "Wide";

int main() {
    std::shared_ptr<DBAccess> db;
    Wide w;
#if CASE == 2
    db->CreateTable<Wide>(nullptr);
#elif CASE == 4
    db->Select<Wide>(nullptr);
#else
    db->CreateTable<Wide>(nullptr);
    db->Insert(w, nullptr);
    db->Select<Wide>(nullptr);
#endif
    return 0;
}

// The benchmark's hand-written arm: the job the layer does for TestStruct, written directly on
// the C APIs of SQLite and libpq, RapidJSON and the quillet logger, as a program without the
// layer would do it. It sends the same statement texts, emits the same log records and fills
// the same records as the layer (the benchmark checks this before it times anything), so the
// layer's time over this arm's is the cost of the layer itself.
//
// It knows its one record type and its table: statement heads, column names and the select
// texts are constants, values are written straight into one reused statement buffer, integers
// are read as integers and every text with the length its C API gives.
#pragma once

#include <libpq-fe.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/test_records.h"
#include "quillet/logger.h"

namespace fair {

// The text of a REAL column of the current row whose value is `value`, as the select's log
// record shows it: SQLite's own text where it reads back to the same double, else 16 or 17
// significant digits in SQLite's notation; buffer holds it when it is not SQLite's own.
std::string_view SqliteRealText(sqlite3_stmt* statement, int column, double value, char (&buffer)[40]);

// Both JSON lists of TestStruct with RapidJSON: written with its Writer into one reused buffer,
// read with one reused document from a copy of the text parsed in place. The copy's buffer and
// the block the document's pool starts on are kept from text to text, the block as large as the
// largest text needed.
class JsonLists {
public:
    JsonLists();
    JsonLists(const JsonLists&) = delete;
    JsonLists& operator=(const JsonLists&) = delete;

    // The text, valid until the next Write.
    std::string_view Write(const std::vector<TestSubStruct>& list);
    std::string_view Write(const std::vector<std::any>& list);
    // Replaces list with the elements of the text (none when it is not an array).
    void Read(const char* text, size_t length, std::vector<TestSubStruct>& list);
    void Read(const char* text, size_t length, std::vector<std::any>& list);

    // NaN and infinities as the lists store them, doubles read back exactly, and nesting that
    // cannot overflow the stack.
    static constexpr unsigned kParseFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseNanAndInfFlag |
                                            rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;

private:
    using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;
    void Start();
    void Double(double value);
    bool Parse(const char* text, size_t length);

    rapidjson::StringBuffer buffer_;
    Writer writer_;
    std::string copy_;
    std::vector<char> block_;
    std::optional<rapidjson::MemoryPoolAllocator<>> pool_;
    rapidjson::CrtAllocator stack_allocator_;
    std::optional<rapidjson::Document> document_;
};

// How each back end writes TestStruct's statements: its words and how it writes a text, NaN, a
// time stamp and a date (fair_arm.cpp).
struct SqliteSpelling;
struct PgSpelling;

// What both arms do the same way: the insert, batch insert and update texts of TestStruct in
// their back end's spelling, values written straight into one reused statement buffer (each text
// valid until the next one), and the batch insert and the update, which run their text as a
// statement without rows (Arm::Exec). Where the spelling binds doubles (SQLite, whose parser
// misreads some literals), each text also has the text that is run, with each finite double as
// a ? bound to the double itself (RunText, Reals), as the layer runs it.
template <class Arm, class Spelling>
class Statements {
public:
    const std::string& InsertText(const TestStruct& record);
    const std::string& BatchInsertText(const std::vector<TestStruct>& records);
    const std::string& UpdateText(const TestStruct& record);
    // Of the last text: what is run and the doubles bound to it (the text itself and none where
    // the spelling binds nothing).
    const std::string& RunText() const;
    const std::vector<double>& Reals() const { return reals_; }

    bool BatchInsert(const std::vector<TestStruct>& records) {
        return records.empty() || (Writable() && RunBuilt(BatchInsertText(records)));
    }
    bool Update(const TestStruct& record) { return Writable() && RunBuilt(UpdateText(record)); }

    JsonLists json;

protected:
    // conn: the connection libpq escapes PostgreSQL's texts for (SQLite's need none).
    explicit Statements(PGconn* conn) : conn_(conn) {}

    // Runs the text just built, logged as it is.
    bool RunBuilt(const std::string& text);
    // Before a write: whether the session reads its texts as they are written. PostgreSQL's are
    // escaped for UTF-8, and a statement of the session's own may have changed its encoding.
    bool Writable();

private:
    // A record's values in column order; named: each after its column and '=', as an update sets them.
    void AppendValues(const TestStruct& record, bool named);
    void Start();
    void Finish();
    void AppendWeight(double weight);

    PGconn* conn_;
    std::string sql_;
    std::string run_;
    std::vector<double> reals_;
    size_t copied_ = 0;  // how much of sql_ run_ holds
};

// The SQLite side on a handle it does not own.
class Sqlite : public Statements<Sqlite, SqliteSpelling> {
public:
    explicit Sqlite(sqlite3* db);

    // BEGIN TRANSACTION; then END TRANSACTION;, or ROLLBACK; after a failed statement.
    bool Begin();
    bool End();
    // The id from sqlite3_last_insert_rowid.
    bool Insert(TestStruct& record);
    std::vector<TestStruct> Select();
    static constexpr char kSelectText[] = "SELECT * FROM [TestStruct] ORDER BY [id]";

    // A statement without rows, logged like every other; with run and reals: run is what runs,
    // its parameters bound to reals in order.
    bool Exec(const std::string& sql);
    bool Exec(const std::string& sql, const std::string& run, const std::vector<double>& reals);
    quillet::Logger& logger() { return log_; }

private:
    // Runs every statement of the text, binding each parameter to the next of reals (if any);
    // false with message set on failure.
    bool Run(const char* sql, size_t length, std::string& message, const std::vector<double>* reals = nullptr);

    sqlite3* db_;
    quillet::Logger log_;
    bool failed_ = false;
    std::string values_;
};

// The PostgreSQL side on a connection it does not own.
class Pg : public Statements<Pg, PgSpelling> {
public:
    explicit Pg(PGconn* conn);
    ~Pg() { PQclear(res_); }
    Pg(const Pg&) = delete;
    Pg& operator=(const Pg&) = delete;

    // BEGIN (logged as BEGIN TRANSACTION), then COMMIT, or ROLLBACK after a failed statement.
    bool Begin();
    bool End();
    // The id from the insert's RETURNING.
    bool Insert(TestStruct& record);
    std::vector<TestStruct> Select();
    static constexpr char kSelectText[] =
        "SELECT \"id\", \"name\", \"age\", \"adult\", \"weight\", \"sex\", \"records\", \"any_data\", \"dt\", "
        "\"birth\" FROM \"TestStruct\" WHERE 1 = 1  ORDER BY id ";

    // A statement without rows, logged like every other.
    bool Exec(const std::string& sql) { return Exec(sql, PGRES_COMMAND_OK); }

private:
    // Sends sql and logs it as `logged`; the result is kept in res_ until Clear.
    template <size_t N>
    bool Run(const char* sql, const std::string& logged, ExecStatusType expected, const char (&event)[N],
             bool sets_flag);
    bool Exec(const std::string& sql, ExecStatusType expected);
    void Clear() {
        PQclear(res_);
        res_ = nullptr;
    }

    PGconn* conn_;
    quillet::Logger log_;
    bool failed_ = false;
    std::string values_;
    PGresult* res_ = nullptr;
};

// The statements of the temporary database with the server's forty tables: each table is
// dropped, then all are created in one block.
struct ServerTablesSql {
    std::vector<std::string> drops, creates;
};
const ServerTablesSql& SqliteServerTables();

// The temporary database by hand: opens the file, drops and creates the forty tables with the
// log records the layer writes, closes and removes it.
void CreateAndRemoveServerDb(const std::string& path);

}  // namespace fair

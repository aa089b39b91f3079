// How a stored record type describes itself to the database layer.
//
// A record type R provides:
//   static const char* const table_name;        the table's name, written quoted into statements
//   template <class Ar> void VisitFields(Ar&);  one NamedField per column, in column order
//   a default constructor, and for records that are inserted or read, `int64_t id = -1` first.
//
// The field list hands each column to the archive as a NamedField typed by its field kind; the
// kind alone picks the archive's handler at compile time:
//
//   template <class Ar> void VisitFields(Ar& ar) {
//       ar.Visit(Field("name", name))
//         .Visit(Field("age", age))
//         .Visit(Field<DbDate>("birth", birth));
//   }
//
// The id column is never in the field list: CREATE TABLE defines it first, the writers and
// readers handle it themselves. The list names the same columns for every record of the type:
// the statements build the names once per type, from a default-constructed record.
//
// What each field kind supports. A column type lets CREATE TABLE name it (column_types.h); a
// writer puts it into INSERT and UPDATE (Literal in literals.h); a reader fills it from a row
// (ColumnReader in readers.h). Using a kind where its part is missing fails to compile.
//
//   kind                               PostgreSQL / SQLite column   writer  reader
//   int32_t                            BIGINT / INTEGER             yes     yes
//   int64_t                            BIGINT / INTEGER             no      yes (the id)
//   double                             DOUBLE PRECISION / REAL      yes     yes
//   bool                               BOOLEAN / NUMERIC            yes     yes
//   std::string                        TEXT / TEXT                  yes     yes
//   enumeration                        TEXT / TEXT                  yes     yes (with EnumNames)
//   DbDate (int32_t YYYYMMDD)          DATE / INTEGER               yes     yes
//   DbDateTime (int64_t nanoseconds)   TIMESTAMP / INTEGER          yes     yes
//   DbNumeric<P, S> (double)           NUMERIC(P,S) / REAL          no      no
//   std::vector of an element type     jsonb / TEXT                 yes     yes
//     with JsonFields, or of std::any
//   std::set, std::map, the unordered  jsonb / TEXT                 no      no
//     ones, other vectors, DbJson<T>
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Field kinds that are stored in a plain member but are not the member's own type.
struct DbDate {};      // int32_t holding YYYYMMDD
struct DbDateTime {};  // int64_t holding nanoseconds since the Unix epoch
template <int Precision, int Scale>
struct DbNumeric {};  // double written as a fixed-point decimal column
template <class T>
struct DbJson {};  // a member given a JSON column (containers have one without the tag)

template <class T>
struct IsJsonContainer : std::false_type {};
template <class T, class A>
struct IsJsonContainer<std::vector<T, A>> : std::true_type {};
template <class T, class C, class A>
struct IsJsonContainer<std::set<T, C, A>> : std::true_type {};
template <class K, class V, class C, class A>
struct IsJsonContainer<std::map<K, V, C, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct IsJsonContainer<std::unordered_set<T, H, E, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsJsonContainer<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T>
struct IsJsonContainer<DbJson<T>> : std::true_type {};

// The member type that stores a field of kind K.
template <class K>
struct KindStorage {
    using type = K;
};
template <>
struct KindStorage<DbDate> {
    using type = int32_t;
};
template <>
struct KindStorage<DbDateTime> {
    using type = int64_t;
};
template <int P, int S>
struct KindStorage<DbNumeric<P, S>> {
    using type = double;
};
template <class T>
struct KindStorage<DbJson<T>> {
    using type = T;
};

template <class K>
using KindStorageT = typename KindStorage<K>::type;

// One column of a field list: its name and the member that holds it, typed by the field kind.
template <class Kind>
struct NamedField {
    using kind = Kind;
    using storage = KindStorageT<Kind>;
    const char* name;
    storage* member;
};

// A field whose kind is the member's own type (integers, double, bool, text, enumerations,
// containers stored as JSON).
template <class T>
constexpr NamedField<T> Field(const char* name, T& member) {
    return {name, &member};
}

// A field whose kind is stated: Field<DbDate>("birth", birth).
template <class Kind>
constexpr NamedField<Kind> Field(const char* name, KindStorageT<Kind>& member)
    requires(!std::is_same_v<Kind, KindStorageT<Kind>>)
{
    return {name, &member};
}

// The handler an archive offers for a field kind, under the name its kind of archive uses:
// Append (writers, the column list), AppendColumnDef (column definitions) or Read (row readers).
template <class Archive, class Kind>
concept AppendsKind = requires(Archive& archive, NamedField<Kind> field) {
    { archive.Append(field) } -> std::same_as<Archive&>;
};
template <class Archive, class Kind>
concept DefinesKind = requires(Archive& archive, NamedField<Kind> field) {
    { archive.AppendColumnDef(field) } -> std::same_as<Archive&>;
};
template <class Archive, class Kind>
concept ReadsKind = requires(Archive& archive, NamedField<Kind> field) {
    { archive.Read(field) } -> std::same_as<Archive&>;
};

// Base of every archive: the field list calls Visit, which calls the archive's handler for the
// field's kind. A kind the archive has no handler for is a compile-time error.
template <class Derived>
class FieldArchive {
public:
    template <class Kind>
    Derived& Visit(NamedField<Kind> field) {
        auto& self = static_cast<Derived&>(*this);
        if constexpr (AppendsKind<Derived, Kind>) {
            return self.Append(field);
        } else if constexpr (DefinesKind<Derived, Kind>) {
            return self.AppendColumnDef(field);
        } else if constexpr (ReadsKind<Derived, Kind>) {
            return self.Read(field);
        } else {
            static_assert(AppendsKind<Derived, Kind>,
                          "this archive has no handler for the field kind named in 'Kind = ...'");
            return self;
        }
    }
};

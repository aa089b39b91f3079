// Archives that collect column names, literals and assignments for INSERT and UPDATE, with
// their statement builders.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "database/literals.h"
#include "database/record.h"

namespace detail {
// The field list is one non-const member template; writers only read the members it hands out.
template <class T, class Archive>
void WalkForWriting(const T& record, Archive& archive) {
    const_cast<T&>(record).VisitFields(archive);
}
}  // namespace detail

class PgInsertWriter : public FieldArchive<PgInsertWriter> {
public:
    // names holds the quoted names joined by ", " without the first opening and the last
    // closing quote, which the statement adds.
    template <class Kind>
        requires HasLiteral<Kind>
    PgInsertWriter& Append(NamedField<Kind> field) {
        if (!names.empty()) names += "\", \"";
        names += field.name;
        if (!values.empty()) values += ", ";
        values += PgFieldLiteral(field, conn);
        return *this;
    }
    template <class Kind>
        requires HasLiteral<Kind>
    PgInsertWriter& Handle(NamedField<Kind> field) {
        return Append(field);
    }

    template <class T>
    std::string InsertSql(const T& record, PGconn* connection) {
        conn = connection;
        detail::WalkForWriting(record, *this);
        return std::string("INSERT INTO \"") + T::table_name + "\" (\"" + names + "\") VALUES (" + values +
               ") RETURNING id;";
    }

    // The records must not be empty.
    template <class T>
    std::string BatchInsertSql(const std::vector<T>& records, PGconn* connection) {
        conn = connection;
        detail::WalkForWriting(records.front(), *this);
        std::string sql = std::string("INSERT INTO \"") + T::table_name + "\" (\"" + names + "\") VALUES";
        for (size_t i = 0; i < records.size(); ++i) {
            values.clear();
            detail::WalkForWriting(records[i], *this);
            if (i != 0) sql += ",";
            sql += " (" + values + ")";
        }
        return sql + ";";
    }

    std::string names;
    std::string values;
    PGconn* conn = nullptr;  // not owned
};

class PgUpdateWriter : public FieldArchive<PgUpdateWriter> {
public:
    template <class Kind>
        requires HasLiteral<Kind>
    PgUpdateWriter& Append(NamedField<Kind> field) {
        if (!sets.empty()) sets += ", ";
        sets += std::string("\"") + field.name + "\"=" + PgFieldLiteral(field, conn);
        return *this;
    }
    template <class Kind>
        requires HasLiteral<Kind>
    PgUpdateWriter& Handle(NamedField<Kind> field) {
        return Append(field);
    }

    template <class T>
    std::string UpdateSql(const T& record, PGconn* connection) {
        conn = connection;
        detail::WalkForWriting(record, *this);
        return std::string("UPDATE \"") + T::table_name + "\" SET " + sets + " WHERE id=" + std::to_string(record.id) +
               ";";
    }

    std::string sets;
    PGconn* conn = nullptr;  // not owned
};

// SQLite inserts name no columns: NULL stands for id, the field literals follow in column order.
class SqliteInsertWriter : public FieldArchive<SqliteInsertWriter> {
public:
    template <class Kind>
        requires HasLiteral<Kind>
    SqliteInsertWriter& Append(NamedField<Kind> field) {
        values += ",";
        values += SqliteFieldLiteral(field);
        return *this;
    }
    template <class Kind>
        requires HasLiteral<Kind>
    SqliteInsertWriter& Handle(NamedField<Kind> field) {
        return Append(field);
    }

    template <class T>
    std::string InsertSql(const T& record) {
        detail::WalkForWriting(record, *this);
        return std::string("INSERT INTO [") + T::table_name + "] VALUES (NULL" + values + ");";
    }

    template <class T>
    std::string BatchInsertSql(const std::vector<T>& records) {
        std::string sql = std::string("INSERT INTO [") + T::table_name + "] VALUES";
        for (size_t i = 0; i < records.size(); ++i) {
            values.clear();
            detail::WalkForWriting(records[i], *this);
            if (i != 0) sql += ",";
            sql += " (NULL" + values + ")";
        }
        return sql + ";";
    }

    std::string values;
};

// The SET list opens with the record's own id; every field assignment follows after ", ".
class SqliteUpdateWriter : public FieldArchive<SqliteUpdateWriter> {
public:
    template <class Kind>
        requires HasLiteral<Kind>
    SqliteUpdateWriter& Append(NamedField<Kind> field) {
        sets += std::string(", [") + field.name + "]=" + SqliteFieldLiteral(field);
        return *this;
    }
    template <class Kind>
        requires HasLiteral<Kind>
    SqliteUpdateWriter& Handle(NamedField<Kind> field) {
        return Append(field);
    }

    template <class T>
    std::string UpdateSql(const T& record) {
        detail::WalkForWriting(record, *this);
        const std::string id = std::to_string(record.id);
        return std::string("UPDATE [") + T::table_name + "] SET [id]=" + id + sets + " WHERE [id]=" + id + ";";
    }

    std::string sets;
};

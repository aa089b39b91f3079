// JSON text of the nested values stored in one column: lists of element records and lists of
// loosely typed values. DbJsonWriter streams a list's text straight from its members;
// DbSerializer reads stored text back through a document that lives for one conversion.
//
// An element type describes itself by a member template that hands each member to Field:
//
//   template <class Serializer> void JsonFields(Serializer& serializer) {
//       serializer.Field(i, "i");
//       serializer.Field(s, "s");
//   }
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <any>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace rapid_serialize {

// State of one conversion; Derived supplies the conversions themselves.
template <class Derived>
class Serializer {
public:
    Serializer() : owns_document(true), document(new rapidjson::Document), current(nullptr) {}
    // A serializer over a document it does not own.
    explicit Serializer(rapidjson::Document* borrowed) : owns_document(false), document(borrowed), current(nullptr) {}
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    virtual ~Serializer() {
        if (owns_document && document != nullptr) {
            delete document;
        }
    }

    bool owns_document;
    rapidjson::Document* document;
    // The object whose members Field converts; points into document while a list is converted.
    rapidjson::Value* current;
    // true: list to JSON; false: JSON to list. Reading clears it; writing is DbJsonWriter's.
    bool to_json = false;
};

}  // namespace rapid_serialize

template <class T, class S>
concept JsonDescribed = requires(T& element, S& serializer) { element.JsonFields(serializer); };

namespace db_json {

using BaseWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

// The stored form of special doubles: infinities as the bare words Infinity and -Infinity (the
// writer's own), NaN as the string "-".
class ColumnWriter : public BaseWriter {
public:
    using BaseWriter::BaseWriter;

    bool Double(double d) {
        if (std::isnan(d)) {
            return String("-", 1);
        }
        return BaseWriter::Double(d);
    }
};

}  // namespace db_json

// Streams the compact JSON text of a list (std::vector of an element type, or of std::any)
// straight from its members: an element record as an object of its described members in their
// order, a loosely typed value by the type it holds.
class DbJsonWriter {
public:
    // The text of list, in this thread's buffer: valid until the next list is written.
    template <class C>
    static std::string_view Text(const C& list);
    // Appends the text of list to out.
    template <class C>
    static void Append(std::string& out, const C& list) {
        out.append(Text(list));
    }

    // One described member of an element record.
    void Field(int64_t& member, const char* name) {
        writer_.Key(name);
        writer_.Int64(member);
    }
    void Field(std::string& member, const char* name) {
        writer_.Key(name);
        writer_.String(member.data(), static_cast<rapidjson::SizeType>(member.size()));
    }

private:
    DbJsonWriter() : writer_(buffer_) {}
    // One per thread, its buffer and nesting stack kept from list to list.
    static DbJsonWriter& Local() {
        thread_local DbJsonWriter writer;
        return writer;
    }

    template <class T>
    void List(const std::vector<T>& list);
    void Any(const std::any& element);

    rapidjson::StringBuffer buffer_;
    db_json::ColumnWriter writer_;
};

template <class C>
std::string_view DbJsonWriter::Text(const C& list) {
    DbJsonWriter& self = Local();
    self.buffer_.Clear();
    self.writer_.Reset(self.buffer_);
    self.List(list);
    return std::string_view(self.buffer_.GetString(), self.buffer_.GetSize());
}

template <class T>
void DbJsonWriter::List(const std::vector<T>& list) {
    writer_.StartArray();
    for (const T& item : list) {
        if constexpr (std::is_same_v<T, std::any>) {
            Any(item);
        } else {
            writer_.StartObject();
            // Writing only reads the members; the element descriptions are non-const because the
            // same description also serves reading.
            const_cast<T&>(item).JsonFields(*this);
            writer_.EndObject();
        }
    }
    writer_.EndArray();
}

class DbSerializer : public rapid_serialize::Serializer<DbSerializer> {
public:
    DbSerializer() = default;
    explicit DbSerializer(rapidjson::Document* borrowed) : Serializer(borrowed) {}
    ~DbSerializer() override = default;

    // The compact JSON text of a list (std::vector of an element type, or of std::any).
    template <class C>
    static std::string ToJsonText(const C& list) {
        std::string out;
        DbJsonWriter::Append(out, list);
        return out;
    }

    // Replaces list with what text holds; text that is not a JSON array gives an empty list,
    // and a mismatching element ends the decoding (see Read). The text is parsed where it lies,
    // into a document on a pool that each thread keeps from one conversion to the next.
    template <class C>
    static void FromJson(const char* text, size_t length, C& list);
    template <class C>
    static void FromJson(const std::string& text, C& list) {
        FromJson(text.data(), text.size(), list);
    }

    // Reads the whole list from value.
    template <class T>
        requires JsonDescribed<T, DbSerializer> || std::is_same_v<T, std::any>
    void Array(std::vector<T>& list, rapidjson::Value& value);

    // Reads a member from the member named name of the object under current.
    void Field(int64_t& member, const char* name);
    void Field(std::string& member, const char* name);

    // True when value is null (nothing changed), false when it was read.
    bool StringValue(std::string& text, rapidjson::Value& value);
    bool AnyValue(std::any& element, rapidjson::Value& value);

    // Reads list from value, or from the document's root when value is null. False when the
    // decoding stopped on a mismatch; the list then keeps one element per JSON element, those
    // after the mismatch at their defaults.
    template <class C>
    bool Read(C& list, rapidjson::Value* value = nullptr);

    // NaN and Inf are accepted as numbers. The iterative parser accepts the same texts as the
    // recursive one but cannot overflow the stack on deeply nested input. Full precision reads
    // every double back exactly; the default fast path is off by a unit in the last place for
    // about a third of them, and for the long digit strings that jsonb prints.
    static constexpr unsigned kParseFlags = rapidjson::kParseDefaultFlags |
                                            rapidjson::kParseNanAndInfFlag |
                                            rapidjson::kParseIterativeFlag |
                                            rapidjson::kParseFullPrecisionFlag;

private:
    // The pool the documents of FromJson allocate from, emptied before each conversion.
    static rapidjson::MemoryPoolAllocator<>& ReadPool();
    // The allocator of the parse stacks, shared rather than made for each document.
    static rapidjson::CrtAllocator& ParseStackAllocator() {
        thread_local rapidjson::CrtAllocator allocator;
        return allocator;
    }

    // Restores current when a conversion step leaves, also by an exception.
    class CurrentScope {
    public:
        CurrentScope(DbSerializer& serializer, rapidjson::Value* inner)
            : serializer_(serializer), outer_(serializer.current) {
            serializer_.current = inner;
        }
        ~CurrentScope() { serializer_.current = outer_; }
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        DbSerializer& serializer_;
        rapidjson::Value* outer_;
    };
};

template <class T>
    requires JsonDescribed<T, DbSerializer> || std::is_same_v<T, std::any>
void DbSerializer::Array(std::vector<T>& list, rapidjson::Value& value) {
    list.clear();
    // A root that is not an array holds no elements.
    if (!value.IsArray()) {
        return;
    }
    list.resize(value.Size());
    for (rapidjson::SizeType k = 0; k < value.Size(); ++k) {
        if constexpr (std::is_same_v<T, std::any>) {
            AnyValue(list[k], value[k]);
        } else {
            CurrentScope scope(*this, &value[k]);
            list[k].JsonFields(*this);
        }
    }
}

template <class C>
bool DbSerializer::Read(C& list, rapidjson::Value* value) {
    to_json = false;
    rapidjson::Value& source = value != nullptr ? *value : *document;
    try {
        Array(list, source);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

template <class C>
void DbSerializer::FromJson(const char* text, size_t length, C& list) {
    rapidjson::MemoryPoolAllocator<>& pool = ReadPool();
    pool.Clear();
    // 1024 bytes of parse stack, the document's own default.
    rapidjson::Document document(&pool, 1024, &ParseStackAllocator());
    DbSerializer serializer(&document);
    rapidjson::MemoryStream bytes(text, length);
    // Skips a UTF-8 byte-order mark.
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
    // A failed parse leaves the root null, which reads as an empty list.
    document.ParseStream<kParseFlags, rapidjson::UTF8<>>(input);
    serializer.Read(list);
}

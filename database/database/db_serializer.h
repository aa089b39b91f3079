// JSON text of the nested values stored in one column: lists of element records and lists of
// loosely typed values. A serializer lives for one conversion and owns the document it fills.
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

#include <any>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

namespace rapid_serialize {

// State of one conversion; Derived supplies the conversions themselves.
template <class Derived>
class Serializer {
public:
    Serializer() : owns_document(true), document(new rapidjson::Document), current(nullptr) {}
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
    // true: list to JSON; false: JSON to list.
    bool to_json = false;
};

}  // namespace rapid_serialize

template <class T, class S>
concept JsonDescribed = requires(T& element, S& serializer) { element.JsonFields(serializer); };

class DbSerializer : public rapid_serialize::Serializer<DbSerializer> {
public:
    DbSerializer() = default;
    ~DbSerializer() override = default;

    // The compact JSON text of a list (std::vector of an element type, or of std::any).
    template <class C>
    static std::string ToJsonText(const C& list);

    // Replaces list with what text holds; text that is not a JSON array gives an empty list,
    // and a mismatching element ends the decoding (see Read).
    template <class C>
    static void FromJson(const std::string& text, C& list);

    // Converts between the whole list and value in the direction that to_json gives.
    template <class T>
        requires JsonDescribed<T, DbSerializer> || std::is_same_v<T, std::any>
    void Array(std::vector<T>& list, rapidjson::Value& value);

    // Converts between a member and the member named name of the object under current.
    void Field(int64_t& member, const char* name);
    void Field(std::string& member, const char* name);

    // Reading: true when value is null (nothing changed); false otherwise, also when writing.
    bool StringValue(std::string& text, rapidjson::Value& value);
    bool AnyValue(std::any& element, rapidjson::Value& value);

    // Reads list from value, or from the document's root when value is null. False when the
    // decoding stopped on a mismatch; the list then keeps one element per JSON element, those
    // after the mismatch at their defaults.
    template <class C>
    bool Read(C& list, rapidjson::Value* value = nullptr);

    // Prints the document's root compactly into out; always true.
    bool ToJson(std::string& out);

    // NaN and Inf are accepted as numbers. The iterative parser accepts the same texts as the
    // recursive one but cannot overflow the stack on deeply nested input. Full precision reads
    // every double back exactly; the default fast path is off by a unit in the last place for
    // about a third of them, and for the long digit strings that jsonb prints.
    static constexpr unsigned kParseFlags = rapidjson::kParseDefaultFlags |
                                            rapidjson::kParseNanAndInfFlag |
                                            rapidjson::kParseIterativeFlag |
                                            rapidjson::kParseFullPrecisionFlag;

private:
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
    // One element and its JSON value: a loosely typed value by its type, an element record as an
    // object of its described members.
    const auto element = [this](T& item, rapidjson::Value& json) {
        if constexpr (std::is_same_v<T, std::any>) {
            AnyValue(item, json);
        } else {
            CurrentScope scope(*this, &json);
            if (to_json) json.SetObject();
            item.JsonFields(*this);
        }
    };
    if (to_json) {
        auto& allocator = document->GetAllocator();
        value.SetArray();
        value.Reserve(static_cast<rapidjson::SizeType>(list.size()), allocator);
        for (T& item : list) {
            rapidjson::Value json;
            element(item, json);
            value.PushBack(json, allocator);
        }
        return;
    }
    list.clear();
    // A root that is not an array holds no elements.
    if (!value.IsArray()) {
        return;
    }
    list.resize(value.Size());
    for (rapidjson::SizeType k = 0; k < value.Size(); ++k) {
        element(list[k], value[k]);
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
std::string DbSerializer::ToJsonText(const C& list) {
    DbSerializer serializer;
    serializer.to_json = true;
    // Writing only reads the members; the element descriptions are non-const because the same
    // description also serves reading.
    serializer.Array(const_cast<C&>(list), *serializer.document);
    std::string out;
    serializer.ToJson(out);
    return out;
}

template <class C>
void DbSerializer::FromJson(const std::string& text, C& list) {
    DbSerializer serializer;
    rapidjson::MemoryStream bytes(text.data(), text.size());
    // Skips a UTF-8 byte-order mark.
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
    // A failed parse leaves the root null, which reads as an empty list.
    serializer.document->ParseStream<kParseFlags, rapidjson::UTF8<>>(input);
    serializer.Read(list);
}

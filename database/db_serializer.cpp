#include "database/db_serializer.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

using BaseWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

// The stored form of special doubles: infinities as the bare words Infinity and -Infinity (the
// writer's own), NaN as the string "-". Value::Accept calls the handler's Double by name, so
// hiding the base's is enough.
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

}  // namespace

void DbSerializer::Field(int64_t& member, const char* name) {
    if (current == nullptr || !current->IsObject()) {
        return;
    }
    if (to_json) {
        auto& allocator = document->GetAllocator();
        rapidjson::Value key(name, allocator);
        rapidjson::Value number(member);
        current->AddMember(key, number, allocator);
        return;
    }
    auto found = current->FindMember(name);
    // Anything but a whole number within the signed 64-bit range is ignored, like a null.
    if (found != current->MemberEnd() && found->value.IsInt64()) {
        member = found->value.GetInt64();
    }
}

void DbSerializer::Field(std::string& member, const char* name) {
    if (current == nullptr || !current->IsObject()) {
        return;
    }
    if (to_json) {
        auto& allocator = document->GetAllocator();
        rapidjson::Value key(name, allocator);
        rapidjson::Value text;
        StringValue(member, text);
        current->AddMember(key, text, allocator);
        return;
    }
    auto found = current->FindMember(name);
    if (found != current->MemberEnd()) {
        StringValue(member, found->value);
    }
}

bool DbSerializer::StringValue(std::string& text, rapidjson::Value& value) {
    if (to_json) {
        value.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()),
                        document->GetAllocator());
        return false;
    }
    if (value.IsNull()) {
        return true;
    }
    if (!value.IsString()) {
        throw std::invalid_argument("type dismatch, expected: string");
    }
    text.assign(value.GetString());  // up to the first NUL
    return false;
}

bool DbSerializer::AnyValue(std::any& element, rapidjson::Value& value) {
    if (to_json) {
        auto& allocator = document->GetAllocator();
        if (const auto* text = std::any_cast<const char*>(&element)) {
            if (*text != nullptr) {
                value.SetString(*text, static_cast<rapidjson::SizeType>(std::strlen(*text)),
                                allocator);
            } else {
                value.SetNull();
            }
        } else if (const auto* str = std::any_cast<std::string>(&element)) {
            value.SetString(str->data(), static_cast<rapidjson::SizeType>(str->size()), allocator);
        } else if (const auto* i = std::any_cast<int>(&element)) {
            value.SetInt(*i);
        } else if (const auto* d = std::any_cast<double>(&element)) {
            value.SetDouble(*d);
        } else if (const auto* b = std::any_cast<bool>(&element)) {
            value.SetBool(*b);
        } else if (const auto* i64 = std::any_cast<int64_t>(&element)) {
            value.SetInt64(*i64);
        } else if (const auto* u64 = std::any_cast<uint64_t>(&element)) {
            value.SetUint64(*u64);
        } else if (const auto* ll = std::any_cast<long long>(&element)) {
            // Whichever of long and long long int64_t is, the other holds a 64-bit number too.
            value.SetInt64(static_cast<int64_t>(*ll));
        } else if (const auto* ull = std::any_cast<unsigned long long>(&element)) {
            value.SetUint64(static_cast<uint64_t>(*ull));
        } else if (const auto* l = std::any_cast<long>(&element)) {
            value.SetInt64(static_cast<int64_t>(*l));
        } else if (const auto* ul = std::any_cast<unsigned long>(&element)) {
            value.SetUint64(static_cast<uint64_t>(*ul));
        } else {
            // std::nullptr_t, an empty element and every other type.
            value.SetNull();
        }
        return false;
    }
    // The order of the tests decides the type read back: a number that fits 32 bits is an
    // int whatever was written.
    if (value.IsNull()) {
        return true;
    }
    if (value.IsInt()) {
        element = value.GetInt();
    } else if (value.IsDouble()) {
        element = value.GetDouble();
    } else if (value.IsString()) {
        element = std::string(value.GetString());  // up to the first NUL
    } else if (value.IsBool()) {
        element = value.GetBool();
    } else if (value.IsInt64()) {
        element = static_cast<int64_t>(value.GetInt64());
    } else if (value.IsUint64()) {
        element = static_cast<uint64_t>(value.GetUint64());
    } else {
        throw std::invalid_argument("type dismatch, expected: string/number/boolean");
    }
    return false;
}

bool DbSerializer::ToJson(std::string& out) {
    rapidjson::StringBuffer buffer;
    ColumnWriter writer(buffer);
    document->Accept(writer);
    out.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

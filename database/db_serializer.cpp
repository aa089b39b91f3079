#include "database/db_serializer.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

void DbJsonWriter::Any(const std::any& element) {
    if (const auto* text = std::any_cast<const char*>(&element)) {
        if (*text != nullptr) {
            writer_.String(*text, static_cast<rapidjson::SizeType>(std::strlen(*text)));
        } else {
            writer_.Null();
        }
    } else if (const auto* str = std::any_cast<std::string>(&element)) {
        writer_.String(str->data(), static_cast<rapidjson::SizeType>(str->size()));
    } else if (const auto* i = std::any_cast<int>(&element)) {
        writer_.Int(*i);
    } else if (const auto* d = std::any_cast<double>(&element)) {
        writer_.Double(*d);
    } else if (const auto* b = std::any_cast<bool>(&element)) {
        writer_.Bool(*b);
    } else if (const auto* i64 = std::any_cast<int64_t>(&element)) {
        writer_.Int64(*i64);
    } else if (const auto* u64 = std::any_cast<uint64_t>(&element)) {
        writer_.Uint64(*u64);
    } else if (const auto* ll = std::any_cast<long long>(&element)) {
        // Whichever of long and long long int64_t is, the other holds a 64-bit number too.
        writer_.Int64(static_cast<int64_t>(*ll));
    } else if (const auto* ull = std::any_cast<unsigned long long>(&element)) {
        writer_.Uint64(static_cast<uint64_t>(*ull));
    } else if (const auto* l = std::any_cast<long>(&element)) {
        writer_.Int64(static_cast<int64_t>(*l));
    } else if (const auto* ul = std::any_cast<unsigned long>(&element)) {
        writer_.Uint64(static_cast<uint64_t>(*ul));
    } else {
        // std::nullptr_t, an empty element and every other type.
        writer_.Null();
    }
}

rapidjson::MemoryPoolAllocator<>& DbSerializer::ReadPool() {
    // Room for the usual lists without asking the heap; larger ones take chunks that the next
    // conversion's Clear gives back.
    thread_local char first_chunk[16 * 1024];
    thread_local rapidjson::MemoryPoolAllocator<> pool(first_chunk, sizeof first_chunk);
    return pool;
}

void DbSerializer::Field(int64_t& member, const char* name) {
    if (current == nullptr || !current->IsObject()) {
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
    auto found = current->FindMember(name);
    if (found != current->MemberEnd()) {
        StringValue(member, found->value);
    }
}

bool DbSerializer::StringValue(std::string& text, rapidjson::Value& value) {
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

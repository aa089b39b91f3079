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
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillet/retention.h"

namespace rapid_serialize {

// State of one conversion; Derived supplies the conversions themselves. Its shape is the one the
// callers and the tests know: a base over the class that derives from it, with owns_document,
// document, current and to_json, and a virtual destructor that drops an owned document.
template <class Derived>
class Serializer {
    // The document made for this conversion, when it is not borrowed.
    std::unique_ptr<rapidjson::Document> owned_;

public:
    Serializer() : owned_(std::make_unique<rapidjson::Document>()), owns_document(true), document(owned_.get()) {}
    // A serializer over a document it does not own.
    explicit Serializer(rapidjson::Document* borrowed) : owns_document(false), document(borrowed) {}
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;
    virtual ~Serializer() = default;

    bool owns_document;
    rapidjson::Document* document;
    // The object whose members Field converts; points into document while a list is converted.
    rapidjson::Value* current = nullptr;
    // The direction: true writes a list into JSON, false reads it. Read clears it; the writing
    // itself is DbJsonWriter's, so only callers that drive a serializer by hand look at it.
    bool to_json = false;
};

}  // namespace rapid_serialize

template <class T, class S>
concept JsonDescribed = requires(T& element, S& serializer) { element.JsonFields(serializer); };

namespace db_json {

using BaseWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

// The stored form of special doubles: the bare words NaN, Infinity and -Infinity, as the
// readers take them back (the writer's own forms; a NaN's sign is not kept). JSON itself has no
// such words: jsonb refuses them.
using ColumnWriter = BaseWriter;

}  // namespace db_json

// Streams the compact JSON text of a list (std::vector of an element type, or of std::any)
// straight from its members: an element record as an object of its described members in their
// order, a loosely typed value by the type it holds.
//
// Each thread keeps one writer and its buffer from list to list. A list written while that one is
// busy (an element whose description writes a list of its own) or after the thread's writer is
// gone (a destructor that runs at thread exit) gets a writer of its own, so every conversion sees
// a writer that is its alone.
class DbJsonWriter {
public:
    // Sees each text of a list before it is written; may throw to refuse it.
    using TextCheck = void (*)(std::string_view text);
    // Sees each double a loosely typed list holds before it is written; may throw to refuse it.
    using DoubleCheck = void (*)(double value);

    // Writes list and hands its text to use; the text is valid only inside that call. check, when
    // given, sees every text the list holds, double_check every double of its loosely typed values.
    template <class C, class Use>
    static void Write(const C& list, Use&& use, TextCheck check = nullptr, DoubleCheck double_check = nullptr);
    // Appends the text of list to out.
    template <class C>
    static void Append(std::string& out, const C& list) {
        Write(list, [&out](std::string_view text) { out.append(text); });
    }

    // The bytes that this thread's writer holds on to between lists.
    static size_t RetainedCapacity();
    // A buffer grown past this is kept while the lists stay large and given back once they have
    // become small (see quillet::Retention).
    static constexpr size_t kRetainedBytes = quillet::Retention::kKeptBytes;

    // RapidJSON's writer reserves 2 + 6 * length bytes for a string in 32-bit arithmetic, so
    // a longer text would be cut or overrun the buffer. Throws std::length_error past it.
    static constexpr size_t kMaxTextBytes = (0xFFFFFFFFu - 2) / 6;
    static void RequireWritableLength(size_t length);

    // One described member of an element record.
    void Field(int64_t& member, const char* name) {
        writer_.Key(name);
        writer_.Int64(member);
    }
    void Field(std::string& member, const char* name) {
        writer_.Key(name);
        String(member.data(), member.size());
    }

private:
    friend struct LocalJsonWriter;
    // Only this class and the thread's own writer make writers.
    struct Private {};

public:
    explicit DbJsonWriter(Private) : writer_(buffer_) {}
    DbJsonWriter(const DbJsonWriter&) = delete;
    DbJsonWriter& operator=(const DbJsonWriter&) = delete;

private:

    // This thread's writer, marked busy; null when it is busy already or gone.
    static DbJsonWriter* AcquireLocal();
    // Marks it free again, giving its buffer back once the lists have become small.
    void ReleaseLocal();

    template <class T>
    void List(const std::vector<T>& list);
    void Any(const std::any& element);
    void String(const char* text, size_t length) {
        RequireWritableLength(length);
        if (check_ != nullptr) check_(std::string_view(text, length));
        writer_.String(text, static_cast<rapidjson::SizeType>(length));
    }

    rapidjson::StringBuffer buffer_;
    db_json::ColumnWriter writer_;
    bool busy_ = false;
    TextCheck check_ = nullptr;
    DoubleCheck double_check_ = nullptr;
    quillet::Retention retention_;
};

template <class C, class Use>
void DbJsonWriter::Write(const C& list, Use&& use, TextCheck check, DoubleCheck double_check) {
    struct Release {
        DbJsonWriter* local;
        ~Release() {
            if (local != nullptr) local->ReleaseLocal();
        }
    };
    DbJsonWriter* const local = AcquireLocal();
    const Release release{local};
    std::optional<DbJsonWriter> own;
    DbJsonWriter& self = local != nullptr ? *local : own.emplace(Private{});
    self.buffer_.Clear();
    self.writer_.Reset(self.buffer_);
    self.check_ = check;
    self.double_check_ = double_check;
    self.List(list);
    use(std::string_view(self.buffer_.GetString(), self.buffer_.GetSize()));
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

namespace db_json {

// The allocator of the reader's stack: CrtAllocator's, but it counts the bytes of the stack it
// holds, which the reader does not tell, and how often the stack grew.
class StackBytes {
public:
    static const bool kNeedFree = true;
    void* Malloc(size_t size) { return Realloc(nullptr, 0, size); }
    void* Realloc(void* block, size_t, size_t size) {
        if (size == 0) {
            std::free(block);
            held_ = 0;
            return nullptr;
        }
        void* grown = std::realloc(block, size);
        if (grown != nullptr) {
            held_ = size;
            ++growths_;
        }
        return grown;
    }
    static void Free(void* block) { std::free(block); }

    size_t held() const { return held_; }
    uint64_t growths() const { return growths_; }

private:
    size_t held_ = 0;
    uint64_t growths_ = 0;
};

using JsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, StackBytes>;

// The value stack of a stored text's document: one block that the reading conversions keep.
// With CrtAllocator the document takes its stack from malloc for every text and frees it after
// the parse; kNeedFree false makes it clear the stack instead, and Free leaves the block to
// this allocator, which gives it back when it is destroyed or Reset. One document at a time.
class KeptStack {
public:
    static const bool kNeedFree = false;
    KeptStack() = default;
    KeptStack(const KeptStack&) = delete;
    KeptStack& operator=(const KeptStack&) = delete;
    ~KeptStack() { std::free(block_); }

    void* Malloc(size_t size) { return Realloc(nullptr, 0, size); }
    // A new stack (block null) starts on the kept block, a growing one grows it in place; either
    // way the one block serves, as large as the largest stack needed so far.
    void* Realloc(void*, size_t, size_t size) {
        asked_ = std::max(asked_, size);
        if (size <= capacity_ && block_ != nullptr) return block_;
        void* grown = std::realloc(block_, size);
        if (grown == nullptr) throw std::bad_alloc();
        block_ = grown;
        capacity_ = size;
        return block_;
    }
    static void Free(void*) {}

    size_t capacity() const { return capacity_; }
    // The largest stack asked for since the last call: what the conversions since needed.
    size_t TakeAsked() { return std::exchange(asked_, 0); }
    // Gives the block back.
    void Reset() {
        std::free(block_);
        block_ = nullptr;
        capacity_ = 0;
    }

private:
    void* block_ = nullptr;
    size_t capacity_ = 0;
    size_t asked_ = 0;
};

// The document a stored text is parsed into: on the conversion's pool, its stack kept.
using StoredDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>, KeptStack>;

// The pool, parse-stack allocator and reader of one reading conversion: this thread's, kept from
// one conversion to the next, or, when those are busy (a description that reads a list of its
// own) or gone (a destructor at thread exit), a set of its own. The thread's pool starts each
// conversion on one block as large as the largest recent conversion needed, and the reader keeps
// its stack; both are given back once the conversions have become small (quillet::Retention).
class ReadScope {
public:
    // length: the size of the text to be read, which bounds how far the reader's stack grows.
    explicit ReadScope(size_t length);
    // Gives back or keeps the thread's reader stack and the documents' value stack by what this
    // conversion needed; takes no memory.
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

    rapidjson::MemoryPoolAllocator<>& pool() { return *pool_; }
    KeptStack& document_stack() { return *document_stack_; }
    JsonReader& reader() { return *reader_; }

    // After the conversion, its document gone: gives back the pool's block, or takes a larger one
    // for the next conversion, by what this one needed. Memory is taken here rather than in the
    // destructor, where running out of it would end the program.
    void Finish();

    // The bytes that this thread's pool holds on to between conversions.
    static size_t RetainedCapacity();
    // The bytes that this thread's reader holds on to for its stack between conversions.
    static size_t RetainedStackCapacity();
    // The bytes that this thread keeps for the documents' value stack between conversions.
    static size_t RetainedDocumentStackCapacity();

private:
    struct Local;
    static Local* ThreadLocal();

    Local* local_;
    size_t length_;
    uint64_t stack_growths_ = 0;
    KeptStack own_document_stack_;
    KeptStack* document_stack_ = &own_document_stack_;
    StackBytes own_stack_bytes_;
    std::optional<rapidjson::MemoryPoolAllocator<>> own_pool_;
    std::optional<JsonReader> own_reader_;
    rapidjson::MemoryPoolAllocator<>* pool_;
    JsonReader* reader_;
};

// Parses text into document. The text is copied onto the document's pool and parsed there in
// place: strings and keys stay in the copy, and each number reaches the handler as the copy's
// own digits. Numbers are converted here rather than by RapidJSON, whose own conversion breaks
// outside the range of doubles: a number in range reads back exactly, one beyond it as the C
// locale's strtod reads it (an infinity or a zero, with its sign), whatever its digits and
// whatever locale the program has set. A text that does not parse leaves the root null.
void ParseStored(StoredDocument& document, JsonReader& reader, const char* text, size_t length);

}  // namespace db_json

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
    // and a mismatching element ends the decoding (see Read). A copy of the text is parsed in
    // place, into a document on a pool that each thread keeps from one conversion to the next.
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

    // Reads a member from the member named name of the object under current. Inline, so that
    // the length of a constant name is known where the description is expanded.
    void Field(int64_t& member, const char* name) {
        rapidjson::Value* found = Member(name, std::strlen(name));
        // Anything but a whole number within the signed 64-bit range is ignored, like a null.
        if (found != nullptr && found->IsInt64()) {
            member = found->GetInt64();
        }
    }
    void Field(std::string& member, const char* name) {
        rapidjson::Value* found = Member(name, std::strlen(name));
        if (found != nullptr) {
            StringValue(member, *found);
        }
    }

    // True when value is null (nothing changed), false when it was read.
    bool StringValue(std::string& text, rapidjson::Value& value);
    bool AnyValue(std::any& element, rapidjson::Value& value);

    // Reads list from value, or from the document's root when value is null. False when the
    // decoding stopped on a mismatch; the list then keeps one element per JSON element, those
    // after the mismatch at their defaults.
    template <class C>
    bool Read(C& list, rapidjson::Value* value = nullptr);

    // The grammar of stored text: NaN and Inf are accepted as numbers, and the iterative parser
    // accepts the same texts as the recursive one but cannot overflow the stack on deeply nested
    // input. FromJson adds kParseInsituFlag and kParseNumbersAsStringsFlag and converts every
    // number itself (see db_json::ParseStored).
    static constexpr unsigned kParseFlags = rapidjson::kParseDefaultFlags |
                                            rapidjson::kParseNanAndInfFlag |
                                            rapidjson::kParseIterativeFlag;

    // The bytes that this thread's read pool holds on to between conversions.
    static size_t RetainedReadCapacity() { return db_json::ReadScope::RetainedCapacity(); }
    // The bytes that this thread's reader holds on to for its parse stack between conversions.
    static size_t RetainedReadStackCapacity() { return db_json::ReadScope::RetainedStackCapacity(); }
    // The bytes that this thread keeps for the parsed documents' value stack between conversions.
    static size_t RetainedReadDocumentStackCapacity() { return db_json::ReadScope::RetainedDocumentStackCapacity(); }

private:
    // The value of the first member of the object under current whose name is the length bytes
    // at name, as FindMember finds it; null when current is no object or has no such member.
    // FindMember would build a value of the name and measure it again for every call.
    rapidjson::Value* Member(const char* name, size_t length) {
        if (current == nullptr || !current->IsObject()) {
            return nullptr;
        }
        // `<`, not the `!=` of a range-for: clang finds RapidJSON's `!=` ambiguous with C++20's
        // reversed operators.
        const auto object = current->GetObject();
        for (auto member = object.MemberBegin(); member < object.MemberEnd(); ++member) {
            if (member->name.GetStringLength() == length && std::memcmp(member->name.GetString(), name, length) == 0) {
                return &member->value;
            }
        }
        return nullptr;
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
    // Made before the document and so given back after it.
    db_json::ReadScope scope(length);
    {
        // 1024 bytes of value stack at first, the document's own default.
        db_json::StoredDocument document(&scope.pool(), 1024, &scope.document_stack());
        // A failed parse leaves the root null, which reads as an empty list.
        db_json::ParseStored(document, scope.reader(), text, length);
        DbSerializer(nullptr).Read(list, &document);
    }
    scope.Finish();
}

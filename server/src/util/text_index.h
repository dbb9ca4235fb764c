#pragma once
// Numbers by text key, for reads of many rows: open addressing over a power-of-two table that keeps
// each key's hash beside its number, so that a probe seldom has to touch a key. The keys are held
// by the caller (`keyOf(n)` gives the key of number n); the index only holds numbers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kelvora::server::text {

class TextIndex {
  public:
    static constexpr size_t kNone = SIZE_MAX;

    // Room for `count` keys without growing.
    void reserve(size_t count) {
        size_t size = 1024;
        while (size < count * 2) size *= 2;
        if (size > slots_.size()) rehash(size);
    }
    // The number of `key` (hash `h`), or kNone.
    template <class KeyOf>
    size_t find(std::string_view key, uint64_t h, const KeyOf& keyOf) const {
        if (slots_.empty()) return kNone;
        for (size_t at = h & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[at];
            if (s.number == kNone) return kNone;
            if (s.hash == h && keyOf(s.number) == key) return s.number;
        }
    }
    template <class KeyOf>
    size_t find(std::string_view key, const KeyOf& keyOf) const {
        return find(key, Hash(key), keyOf);
    }
    // Adds a key known to be absent.
    void add(uint64_t h, size_t number) {
        if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 1024 : slots_.size() * 2);
        place(h, number);
        ++count_;
    }
    bool empty() const { return count_ == 0; }
    static uint64_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  private:
    struct Slot {
        uint64_t hash = 0;
        size_t number = kNone;
    };
    void place(uint64_t h, size_t number) {
        size_t at = h & (slots_.size() - 1);
        while (slots_[at].number != kNone) at = (at + 1) & (slots_.size() - 1);
        slots_[at] = {h, number};
    }
    void rehash(size_t size) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(size, Slot{});
        for (const Slot& s : old) {
            if (s.number != kNone) place(s.hash, s.number);
        }
    }
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

}  // namespace kelvora::server::text

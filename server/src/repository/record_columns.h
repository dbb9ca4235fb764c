#pragma once
// The column list of one record type, bound to its members: the stores build their INSERT, UPDATE
// and SELECT texts and their parameters from it, so a column is named once per record. Internal to
// the repositories.
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "db/database.h"
#include "model/value_types.h"

namespace kelvora::server::repository::detail {

template <class R>
class RecordColumns {
  public:
    // Binds a column to a member. Supported members: text, integer, real, boolean, their optional
    // forms and FlexibleInt.
    template <class T>
    RecordColumns& add(const char* column, T R::*member) {
        Column c;
        c.name = column;
        c.get = [member](const R& r) { return ToValue(r.*member); };
        c.set = [member, name = std::string(column)](R& r, const db::Row& row, const std::string& prefix) {
            FromRow(r.*member, row, prefix + name);
        };
        columns_.push_back(std::move(c));
        return *this;
    }

    // "a, b, c", each name with `prefix` (e.g. "o.") when given.
    std::string list(const std::string& prefix = "") const {
        std::string out;
        for (const auto& c : columns_) {
            if (!out.empty()) out += ", ";
            out += prefix + c.name;
        }
        return out;
    }

    // "INSERT INTO table (cols) VALUES (?, ...)" with its parameters.
    std::string insertSql(const std::string& table) const {
        std::string marks;
        for (size_t i = 0; i < columns_.size(); ++i) marks += i ? ", ?" : "?";
        return "INSERT INTO " + table + " (" + list() + ") VALUES (" + marks + ")";
    }
    std::vector<db::Value> values(const R& r) const {
        std::vector<db::Value> out;
        out.reserve(columns_.size());
        for (const auto& c : columns_) out.push_back(c.get(r));
        return out;
    }

    // "col = ?, ..." over every column but the skipped ones, and the matching parameters.
    std::string assignments(const std::vector<std::string>& skip) const {
        std::string out;
        for (const auto& c : columns_) {
            if (Skipped(c.name, skip)) continue;
            if (!out.empty()) out += ", ";
            out += c.name + " = ?";
        }
        return out;
    }
    std::vector<db::Value> assignmentValues(const R& r, const std::vector<std::string>& skip) const {
        std::vector<db::Value> out;
        for (const auto& c : columns_) {
            if (!Skipped(c.name, skip)) out.push_back(c.get(r));
        }
        return out;
    }

    // Reads every bound column of a row (named with `prefix` when the select aliased them).
    R read(const db::Row& row, const std::string& prefix = "") const {
        R r{};
        for (const auto& c : columns_) c.set(r, row, prefix);
        return r;
    }

  private:
    struct Column {
        std::string name;
        std::function<db::Value(const R&)> get;
        std::function<void(R&, const db::Row&, const std::string&)> set;
    };

    static bool Skipped(const std::string& name, const std::vector<std::string>& skip) {
        for (const auto& s : skip) {
            if (s == name) return true;
        }
        return false;
    }

    static db::Value ToValue(const std::string& v) { return v; }
    static db::Value ToValue(const std::optional<std::string>& v) { return db::Opt(v); }
    static db::Value ToValue(int64_t v) { return v; }
    static db::Value ToValue(const std::optional<int64_t>& v) { return db::Opt(v); }
    static db::Value ToValue(double v) { return v; }
    static db::Value ToValue(const std::optional<double>& v) { return db::Opt(v); }
    static db::Value ToValue(bool v) { return int64_t{v ? 1 : 0}; }
    static db::Value ToValue(const model::FlexibleInt& v) { return v.ToDb(); }

    static void FromRow(std::string& out, const db::Row& row, const std::string& col) { out = row.text(col); }
    static void FromRow(std::optional<std::string>& out, const db::Row& row, const std::string& col) {
        out = row.optText(col);
    }
    static void FromRow(int64_t& out, const db::Row& row, const std::string& col) { out = row.integer(col); }
    static void FromRow(std::optional<int64_t>& out, const db::Row& row, const std::string& col) {
        out = row.optInteger(col);
    }
    static void FromRow(double& out, const db::Row& row, const std::string& col) { out = row.real(col); }
    static void FromRow(std::optional<double>& out, const db::Row& row, const std::string& col) {
        if (row.isNull(col)) {
            out.reset();
        } else {
            out = row.real(col);
        }
    }
    static void FromRow(bool& out, const db::Row& row, const std::string& col) { out = row.boolean(col); }
    static void FromRow(model::FlexibleInt& out, const db::Row& row, const std::string& col) {
        out = model::FlexibleInt::FromDb(row.at(col));
    }

    std::vector<Column> columns_;
};

// The ids as one JSON array text, for "IN (SELECT value FROM json_each(?))": one parameter
// whatever the number of ids.
std::string JsonIdArray(const std::vector<std::string>& ids);

}  // namespace kelvora::server::repository::detail

/*
 * Keeps whole stores and numbered records in maps, so that database tests can inspect the stored
 * bytes directly. Changes apply at once, which is why the load and commit hooks do nothing.
 */
#pragma once
// A blob database over in-memory stores whose record ids restart when a store is deleted, as record stores do.
#include <map>
#include <string>
#include <vector>

#include "res/blob_database.h"

namespace qxn::test {

using qxn::res::BlobDatabase;
using Bytes = std::vector<uint8_t>;

class MemoryStorage : public BlobDatabase {
 public:
  using BlobDatabase::BlobDatabase;
  bool failWrites = false;
  std::map<std::string, Bytes> whole;
  std::map<std::string, std::map<int32_t, Bytes>> records;
  std::map<std::string, int32_t> nextId;
  int deletes = 0;

 protected:
  std::optional<Bytes> readWholeStore(const std::string& s) override {
    auto it = whole.find(s);
    if (it == whole.end()) return std::nullopt;
    return it->second;
  }
  bool writeWholeStore(const std::string& s, std::span<const uint8_t> b) override {
    // Fails before touching the old contents, and affects whole-store writes only; addRecord
    // ignores the flag.
    if (failWrites) return false;
    whole[s] = Bytes(b.begin(), b.end());
    return true;
  }
  std::optional<Bytes> readRecord(const std::string& s, int32_t id) override {
    // Indexing creates an empty store when the name is new, so even a read can add a key to
    // records.
    auto& r = records[s];
    auto it = r.find(id);
    if (it == r.end()) return std::nullopt;
    return it->second;
  }
  int32_t addRecord(const std::string& s, std::span<const uint8_t> b) override {
    int32_t& n = nextId[s];
    // Ids start at 1, and a deleted record's id is not reused while its store exists.
    records[s][++n] = Bytes(b.begin(), b.end());
    return n;
  }
  void deleteRecord(const std::string& s, int32_t id) override {
    ++deletes;
    records[s].erase(id);
  }
  void deleteStore(const std::string& s) override {
    whole.erase(s);
    records.erase(s);
    nextId.erase(s);
  }
  void beginLoad() override {}
  void commit() override {}
};

}  // namespace qxn::test

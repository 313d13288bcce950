// One test suite for every history engine, run through the store interface only.
//
// An engine takes part by instantiating HistoryStoreTest with a StoreHarness factory of its
// own (INSTANTIATE_TEST_SUITE_P in a file of its own, linked into history_store_tests).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "web/velmora/history_store.hpp"

// The store of one test. open() may be called several times in a test: the first call gets an
// empty store, every later one the same store again (as after a restart of the service).
class StoreHarness {
 public:
  virtual ~StoreHarness() = default;
  virtual std::unique_ptr<velmora::web::history::HistoryStore> open() = 0;
};

struct HistoryEngine {
  std::string name;
  std::function<std::unique_ptr<StoreHarness>()> make;  // one harness per test
};

inline std::string PrintToString(const HistoryEngine& engine) { return engine.name; }
inline void PrintTo(const HistoryEngine& engine, std::ostream* os) { *os << engine.name; }

class HistoryStoreTest : public ::testing::TestWithParam<HistoryEngine> {
 protected:
  void SetUp() override {
    harness_ = GetParam().make();
    store_ = harness_->open();
  }
  void TearDown() override {
    store_.reset();
    harness_.reset();
  }
  velmora::web::history::HistoryStore& store() { return *store_; }
  // Closes the store and opens it again.
  void reopen() {
    store_.reset();
    store_ = harness_->open();
  }

 private:
  std::unique_ptr<StoreHarness> harness_;
  std::unique_ptr<velmora::web::history::HistoryStore> store_;
};

// Names an instantiation's tests after the engine.
struct HistoryEngineName {
  std::string operator()(const ::testing::TestParamInfo<HistoryEngine>& info) const { return info.param.name; }
};

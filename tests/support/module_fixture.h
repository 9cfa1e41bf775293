#pragma once

#include "module_loader.h"

#include <gtest/gtest.h>

#include <memory>

// Loads the built module once per suite, through QLibrary as the host does.
class ModuleTest : public testing::Test {
protected:
    // IAlgo's destructor is virtual: the default deleter frees through it.
    using AlgoPtr = std::unique_ptr<IAlgo>;

    static void SetUpTestSuite() {
        loader_ = new host::ModuleLoader;
        if (!loader_->load(QStringLiteral(CALICENTER_MODULE_PATH))) {
            FAIL() << loader_->errorString().toStdString();
        }
    }

    static void TearDownTestSuite() {
        delete loader_;
        loader_ = nullptr;
    }

    void SetUp() override { ASSERT_NE(loader_->newInstance, nullptr) << "module not loaded"; }

    static AlgoPtr newAlgo() {
        IAlgo* slot = nullptr;
        IAlgo* algo = loader_->newInstance(&slot);
        EXPECT_EQ(algo, slot);
        return AlgoPtr(algo);
    }

    static host::ModuleLoader& loader() { return *loader_; }

private:
    static inline host::ModuleLoader* loader_ = nullptr;
};

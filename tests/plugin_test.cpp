/*
 * Checks the built module from outside, the way a host meets it: the symbols it exports, how
 * loading and unloading behave, what its two entry points do and which parameters its objects
 * declare. The declaration tests let an object write into a host::ParamRegistry and then compare
 * the recorded entries with one expected table. Objects come from the module's factory through
 * newAlgo(), and a call log shows the order of calls where that matters. The tests that inspect
 * the binary and its mapping are built on Linux alone.
 */
#include "host_services.h"
#include "support/module_fixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTranslator>

#include <gmock/gmock.h>

#ifdef __linux__
#include <dlfcn.h>
#endif

namespace {

using testing::ElementsAre;

#ifdef __linux__
// The dynamic symbol table and the loader's view are ELF matters.
QStringList definedDynamicSymbols(const QString& path) {
    // -D reads the dynamic symbol table, which is what a loader sees, and --defined-only leaves
    // out the symbols that the module imports.
    QProcess nm;
    nm.start(QStringLiteral(CALICENTER_NM), {QStringLiteral("-D"), QStringLiteral("--defined-only"), path});
    // waitForFinished is also false when nm could not be started. The failure is recorded without
    // ending the test, and the empty list returned then fails the caller's comparison as well.
    if (!nm.waitForFinished() || nm.exitCode() != 0) {
        ADD_FAILURE() << "nm failed: " << nm.readAllStandardError().toStdString();
        return {};
    }
    QStringList names;
    for (const QString& line : QString::fromLocal8Bit(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        // A line of nm output reads address, type, name, so the last space-separated field is the
        // name.
        names << line.section(' ', -1);
    }
    // Sorting gives ElementsAre a fixed order to compare with, whatever order nm printed.
    names.sort();
    return names;
}

// The match is exact in both directions: a missing entry point fails, and so does any further
// symbol that becomes visible, for instance through a changed visibility setting.
TEST(ModuleBinary, ExportsExactlyTheTwoEntryPoints) {
    EXPECT_THAT(definedDynamicSymbols(QStringLiteral(CALICENTER_MODULE_PATH)),
                ElementsAre("HbAlgoDeleteInstance", "HbAlgoNewInstance"));
}

// Qt's registry keeps pointers to the module's meta-type hooks, so unloading
// must not unmap it.
TEST(ModuleBinary, StaysMappedAfterTheHostUnloadsIt) {
    host::ModuleLoader loader;
    ASSERT_TRUE(loader.load(QStringLiteral(CALICENTER_MODULE_PATH))) << loader.errorString().toStdString();
    ASSERT_TRUE(loader.unload());
    // RTLD_NOLOAD loads nothing: it returns a handle only if the library is still resident, so a
    // non-null handle after unload() is the proof. That handle counts as a reference of its own,
    // which dlclose gives back.
    void* handle = dlopen(CALICENTER_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    if (handle != nullptr) {
        dlclose(handle);
    }
}

#endif

TEST(ModuleLoaderErrors, NameTheProblem) {
    host::ModuleLoader loader;
    EXPECT_FALSE(loader.load(QStringLiteral("/nonexistent/libnothing.so")));
    EXPECT_THAT(loader.errorString().toStdString(), testing::HasSubstr("cannot load module"));
    // After a failed load the entry point stays null, so a host can test the pointer before
    // calling it.
    EXPECT_EQ(loader.newInstance, nullptr);
}

using Factory = ModuleTest;

TEST_F(Factory, MakesDistinctObjectsThatDeleteThroughTheInterface) {
    AlgoPtr first = newAlgo();
    AlgoPtr second = newAlgo();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    // One object is destroyed while the other lives; the declaration that follows shows that the
    // second did not depend on the first.
    first.reset();
    host::ParamRegistry registry;
    EXPECT_TRUE(second->declareParams(nullptr, &registry));
}

// Regression: a null slot used to be written through.
TEST_F(Factory, NullSlotStillGivesTheObject) {
    // The factory hands the object over twice, through the slot and as its return value. With no
    // slot the return value is the one way to get it, and AlgoPtr takes ownership from there.
    AlgoPtr algo(loader().newInstance(nullptr));
    EXPECT_NE(algo, nullptr);
}

TEST_F(Factory, DeleteInstanceAnswersTrueAndFreesNothing) {
    AlgoPtr algo = newAlgo();
    EXPECT_TRUE(loader().deleteInstance(nullptr));
    // The object still belongs to algo after this call. Were it freed here, the declaration below
    // would run on a dead object and algo would delete it a second time.
    EXPECT_TRUE(loader().deleteInstance(algo.get()));
    host::ParamRegistry registry;
    EXPECT_TRUE(algo->declareParams(nullptr, &registry));
    EXPECT_EQ(registry.outputs.size(), 3u);
}

TEST_F(Factory, InheritedOperationsAnswerTrueAndChangeNothing) {
    AlgoPtr algo = newAlgo();
    host::CallLog calls;
    host::ParamRegistry registry(&calls);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before declaring" : "after declaring");
        EXPECT_TRUE(algo->queryA());
        EXPECT_TRUE(algo->queryB());
        algo->noticeA();
        algo->noticeB();
        algo->declareParams(nullptr, &registry);
    }
    // Each round declares one input and three outputs, so two rounds make 8 entries; the four
    // inherited operations add none.
    EXPECT_EQ(calls.size(), 8);
}

class Declarations : public ModuleTest {
protected:
    struct Expected {
        const char* name;
        int typeCode;
        bool hasIntZeroDefault;
        QString label;
    };

    // Joins inputs and outputs into one list, so index 0 is the input and 1 to 3 are the outputs.
    // This loses the order between the two kinds, which is why a caller that cares about it
    // compares the call log.
    static void expectTheFour(const host::ParamRegistry& registry, const QString& inputLabel) {
        const Expected expected[] = {
            {"ROI", 9, false, inputLabel},
            {"center", 6, true, QStringLiteral("")},
            {"image", 4, true, QStringLiteral("")},
            {"centerRoi", 10, true, QStringLiteral("")},
        };
        std::vector<host::ParamRegistry::Declaration> got = registry.inputs;
        got.insert(got.end(), registry.outputs.begin(), registry.outputs.end());
        // Has to be an ASSERT, because the loop indexes got up to 3.
        ASSERT_EQ(got.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            const Expected& e = expected[i];
            const ParamInfo& info = got[i].info;
            SCOPED_TRACE(e.name);
            EXPECT_TRUE(got[i].flag);
            EXPECT_EQ(info.name, QString::fromLatin1(e.name));
            EXPECT_EQ(info.typeCode, e.typeCode);
            if (e.hasIntZeroDefault) {
                // The type is checked as well as the value, since toInt() also gives 0 for an
                // invalid variant.
                EXPECT_EQ(info.defaultValue.userType(), static_cast<int>(QMetaType::Int));
                EXPECT_EQ(info.defaultValue.toInt(), 0);
            } else {
                EXPECT_FALSE(info.defaultValue.isValid());
            }
            EXPECT_EQ(info.label, e.label);
            // Qt treats a null and an empty string as equal, so the comparison above cannot tell
            // them apart; outputs must carry an empty label that is not null.
            EXPECT_FALSE(info.label.isNull());
            EXPECT_EQ(info.opt1, -1);
            EXPECT_EQ(info.opt2, -1);
            EXPECT_EQ(info.opt3, -1);
            EXPECT_FALSE(info.flag1);
            EXPECT_FALSE(info.flag2);
            EXPECT_TRUE(info.flag3);
            EXPECT_TRUE(info.extras.isEmpty());
        }
    }
};

TEST_F(Declarations, OneInputThenThreeOutputsWhateverTheFirstArgument) {
    AlgoPtr algo = newAlgo();
    int anything = 7;
    for (void* first : {static_cast<void*>(nullptr), static_cast<void*>(&anything)}) {
        SCOPED_TRACE(first == nullptr ? "null first argument" : "non-null first argument");
        host::CallLog calls;
        host::ParamRegistry registry(&calls);
        EXPECT_TRUE(algo->declareParams(first, &registry));
        EXPECT_THAT(calls, ElementsAre("addInput ROI", "addOutput center", "addOutput image",
                                       "addOutput centerRoi"));
        expectTheFour(registry, QString::fromUtf8("圆心模板"));
    }
}

TEST_F(Declarations, RepeatUnchangedOnOneObject) {
    AlgoPtr algo = newAlgo();
    host::ParamRegistry registry;
    ASSERT_TRUE(algo->declareParams(nullptr, &registry));
    ASSERT_TRUE(algo->declareParams(nullptr, &registry));
    // The registry appends, so the second round's outputs sit three places after the first's:
    // entry 0 pairs with 3, 1 with 4 and 2 with 5.
    ASSERT_EQ(registry.outputs.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(registry.outputs[i].info.name, registry.outputs[i + 3].info.name);
        EXPECT_EQ(registry.outputs[i].info.typeCode, registry.outputs[i + 3].info.typeCode);
    }
    EXPECT_EQ(registry.inputs[0].info.label, registry.inputs[1].info.label);
}

// Regression: a null registry used to be called through.
TEST_F(Declarations, NullRegistryDeclaresNothingAndAnswersFalse) {
    AlgoPtr algo = newAlgo();
    EXPECT_FALSE(algo->declareParams(nullptr, nullptr));
}

class LabelTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        // "QObject" is the context that QObject::tr looks up; any other context or text falls
        // through to the null string, Qt's sign for no translation.
        if (qstrcmp(context, "QObject") == 0 && QString::fromUtf8(sourceText) == QString::fromUtf8("圆心模板")) {
            return QStringLiteral("Circle-centre template");
        }
        return QString();
    }
    // The base class reports itself empty when no translation file is loaded, and
    // installTranslator would then return false.
    bool isEmpty() const override { return false; }
};

// The object exists before the translator is installed and is used again after its removal, so the
// label must be looked up at each declaration and not kept from construction.
TEST_F(Declarations, InputLabelFollowsTheInstalledTranslator) {
    AlgoPtr algo = newAlgo();
    LabelTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    host::ParamRegistry translated;
    algo->declareParams(nullptr, &translated);
    QCoreApplication::removeTranslator(&translator);
    expectTheFour(translated, QStringLiteral("Circle-centre template"));

    host::ParamRegistry plain;
    algo->declareParams(nullptr, &plain);
    expectTheFour(plain, QString::fromUtf8("圆心模板"));
}

}  // namespace

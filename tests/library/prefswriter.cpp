// Helper of tst_preferencesstore: writes generation after generation into a preferences file
// until it is killed, and prints "saved N" once generation N is on disk.
//
//   prefswriter FILE PAYLOAD_BYTES

#include "folderevents.h"

#include "library/preferencesstore.h"

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<> writeForever(QString path, int payloadBytes)
{
    PreferencesStore store(path);
    co_await store.load();
    qint64 generation = store.getInt(u"generation"_s).value_or(0);
    while (true) {
        ++generation;
        const QString digits = QString::number(generation);
        const QString payload = digits.repeated(payloadBytes / int(digits.size()) + 1);
        // Set in one turn of the event loop: one file write holds all three.
        auto generationSaved = store.setInt(u"generation"_s, generation);
        auto payloadSaved = store.setString(u"payload"_s, payload);
        auto flagSaved = store.setBool(u"even"_s, generation % 2 == 0);
        co_await generationSaved;
        co_await payloadSaved;
        co_await flagSaved;
        testsupport::reportSaved(generation);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    return testsupport::runWriter(
        argc, argv, 2, [](QStringList args) { return writeForever(args[0], args[1].toInt()); });
}

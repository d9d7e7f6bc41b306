// Helper of tst_preferencesstore: writes generation after generation into a preferences file
// until it is killed, and prints "saved N" once generation N is on disk.
//
//   prefswriter FILE PAYLOAD_BYTES

#include "library/preferencesstore.h"

#include "core/apperror.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<int> writeForever(QString path, int payloadBytes)
{
    PreferencesStore store(path);
    try {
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
            std::printf("saved %lld\n", static_cast<long long>(generation));
            std::fflush(stdout);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        co_return 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return 2;
    QCoro::connect(writeForever(args[1], args[2].toInt()), &app, [](int code) { QCoreApplication::exit(code); });
    return app.exec();
}

/*
 * Turns a caught error into display text; the exception_ptr overload rethrows the error to learn
 * its type and passes standard exceptions to the other overload.
 */
#include "apperror.h"

namespace zentavo {

QString errorText(const std::exception &error)
{
    QString text;
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        text = appError->message();
    else
        text = QString::fromUtf8(error.what());
    const qsizetype prefix = text.indexOf(QLatin1String("Exception: "));
    // Removes the first match wherever it stands: "Load Exception: x" becomes "Load x".
    if (prefix >= 0)
        text.remove(prefix, 11);
    return text;
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace zentavo

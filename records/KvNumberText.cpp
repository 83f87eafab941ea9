#include "KvNumberText.h"

bool kvParseNumberText(const QString& text, uint64_t max, uint64_t* value)
{
    const QString t = text.trimmed();
    // Qt's conversion takes a leading '+'; no sign belongs to these numbers.
    if (t.isEmpty() || t.startsWith('-') || t.startsWith('+'))
        return false;
    bool ok = false;
    const qulonglong v = t.toULongLong(&ok, 0);
    if (!ok || v > max)
        return false;
    *value = v;
    return true;
}

QString kvAddressText(uint32_t address)
{
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

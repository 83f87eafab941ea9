#include "KvWindowTexts.h"

#include <QCoreApplication>
#include <QTextDocument>

QString kvPlainTooltip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

QString kvBinaryFileFilter()
{
    // Looked up in the window's context, as it always was.
    const char* filter = "Binary File(*.bin);;All File(*.*)";
    return QCoreApplication::translate("Widget", filter);
}

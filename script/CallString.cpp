#include "CallString.h"

TCallString SplitCallString(const QString& call) {
    TCallString c;
    const qsizetype blank = call.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        c.sFuncName = call;
        return c;
    }
    c.sFuncName = call.left(blank);
    const QString list = call.mid(blank + 1);
    if (list.isEmpty()) return c;
    c.vaParams = list.split(QLatin1Char(','));
    if (list.endsWith(QLatin1Char(','))) c.vaParams.removeLast();
    return c;
}

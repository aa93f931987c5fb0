// Screens compared with the reviewed reference images kept beside the tests.
#pragma once

#include <QDir>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace lumratest {

// Compares `actual` with the reviewed reference image `name` of the tree (in the directory
// LUMRA_REFERENCE_DIR of the test's environment): equal size, and at
// most 1 % of the pixels further apart than 48 in any channel (font rasterising varies a
// little). With LUMRA_WRITE_REFERENCES set it first writes `actual` as the reference.
inline void expectLooksLike(const QImage& actual, const QString& name) {
    const QString reference =
        QString::fromStdString(zqtest::testPath("LUMRA_REFERENCE_DIR")) + QLatin1Char('/') + name;
    const QString written = QDir::temp().filePath(QStringLiteral("lumra-actual-") + name);
    if (std::getenv("LUMRA_WRITE_REFERENCES") != nullptr) {
        actual.save(reference);
    }
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_ARGB32);
    const QImage got = actual.convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(expected.isNull()) << reference.toStdString();
    ASSERT_EQ(got.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = got.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            const int d =
                std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            differing += d > 48 ? 1 : 0;
        }
    }
    const bool close = differing * 100 <= got.width() * got.height();
    if (!close) {
        got.save(written);
    }
    EXPECT_TRUE(close) << differing << " pixels differ; actual image: " << written.toStdString();
}

}  // namespace lumratest

#include "TestRegistry.h"

#include "base/HeapUse.h"

#include <QByteArray>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include <malloc.h>

namespace {

// The malloc arenas the C library has made so far, as malloc_info() lists
// them (an arena is never given back).
int arenaCount()
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    if (!stream)
        return -1;
    malloc_info(0, stream);
    std::fclose(stream);
    const QByteArray xml(buffer, qsizetype(size));
    std::free(buffer);
    return int(xml.count("<heap nr="));
}

} // namespace

class TestHeapUse : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each thread that allocates while the others hold their memory takes an
    // arena of its own, up to eight per processor by default; each arena
    // then keeps free memory that the others cannot use. The app's worker
    // threads share two.
    void threadsThatAllocateAtOnceShareTwoArenas()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer allocates in place of the C library's arenas");
#endif
        HeapUse::limitArenas();
        const int before = arenaCount();
        QVERIFY2(before > 0, "malloc_info() listed no arena");

        constexpr int kThreads = 16;
        std::latch allocated(kThreads);
        std::latch release(1);
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&allocated, &release] {
                void *block = std::malloc(64 * 1024 + 16);
                volatile char *touch = static_cast<char *>(block);
                touch[0] = 1;
                allocated.count_down();
                release.wait();
                std::free(block);
            });
        }
        allocated.wait();
        const int during = arenaCount();
        release.count_down();
        for (std::thread &thread : threads)
            thread.join();

        QVERIFY2(during <= qMax(before, 2),
                 qPrintable(QStringLiteral("%1 arenas with %2 threads allocating at once (%3 before)")
                                .arg(during)
                                .arg(kThreads)
                                .arg(before)));
    }
};

VARNO_TEST_CLASS(TestHeapUse)
#include "tst_heapuse.moc"

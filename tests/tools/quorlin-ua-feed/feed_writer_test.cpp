// The conflating slots and the writer thread: the latest value of each key always goes out, an
// older one not yet sent is replaced, and replies are never dropped nor overtake earlier data.
#include "tools/quorlin-ua-feed/FeedWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "tools/quorlin-ua-feed/DataSlots.h"

namespace {

DataElement Element(OPCHANDLE key, std::string value, VARTYPE type = VT_I4) {
    return {.key = key, .value = std::move(value), .type = type};
}

// Each taken element as "key=value" and a "+" when it carries its type.
std::vector<std::string> Taken(DataSlots& slots) {
    std::vector<std::string> taken;
    for (const DataElement& e : slots.Take()) {
        taken.push_back(std::to_string(e.key) + "=" + e.value + (e.typeChanged ? "+" : ""));
    }
    return taken;
}

TEST(DataSlots, KeepTheLatestElementOfEachKeyInTheOrderKeysBecamePending) {
    DataSlots slots;
    for (OPCHANDLE key : {1u, 2u, 3u}) slots.Allow(key);
    slots.Store(Element(2, "a"));
    slots.Store(Element(1, "b"));
    slots.Store(Element(2, "c"));
    slots.Store(Element(9, "unknown key"));
    EXPECT_EQ(Taken(slots), (std::vector<std::string>{"2=c+", "1=b+"}));
    EXPECT_FALSE(slots.Dirty());
    EXPECT_TRUE(slots.Take().empty());

    // A forgotten key drops what it had pending and takes nothing more, even once allowed again.
    slots.Store(Element(3, "d"));
    slots.Forget(3);
    slots.Store(Element(3, "late callback"));
    slots.Allow(3);
    EXPECT_TRUE(slots.Take().empty());
    slots.Store(Element(3, "e"));
    EXPECT_EQ(Taken(slots), (std::vector<std::string>{"3=e+"}));
}

TEST(DataSlots, MarkATypeAgainstTheLastElementTakenNotAConflatedOne) {
    DataSlots slots;
    slots.Allow(1);
    slots.Store(Element(1, "1"));
    EXPECT_EQ(Taken(slots), (std::vector<std::string>{"1=1+"}));
    slots.Store(Element(1, "2"));
    EXPECT_EQ(Taken(slots), (std::vector<std::string>{"1=2"}));
    // The empty value is replaced before it goes: the next one is still of the type last sent.
    slots.Store(Element(1, "null", VT_EMPTY));
    slots.Store(Element(1, "3"));
    EXPECT_EQ(Taken(slots), (std::vector<std::string>{"1=3"}));
    slots.Store(Element(1, "null", VT_EMPTY));
    EXPECT_EQ(Taken(slots), (std::vector<std::string>{"1=null+"}));
    // A key subscribed again starts over.
    slots.Forget(1);
    slots.Allow(1);
    slots.Store(Element(1, "null", VT_EMPTY));
    EXPECT_EQ(Taken(slots), (std::vector<std::string>{"1=null+"}));
}

// The writer on a pipe that the test reads only when it chooses.
class FeedWriterOnAPipe : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        m_read = fds[0];
        m_out = ::fdopen(fds[1], "w");
        ASSERT_NE(m_out, nullptr);
        writer = std::make_unique<FeedWriter>(m_out);
    }
    void TearDown() override {
        if (m_read >= 0) ::close(m_read);
        writer.reset();
        if (m_out) std::fclose(m_out);
    }

    // Everything written, read to the end once the writer has finished and its pipe is closed.
    std::vector<std::string> FinishAndReadLines() {
        std::thread finisher([&] {
            writer->Finish();
            std::fclose(m_out);
            m_out = nullptr;
        });
        std::string text;
        char buffer[65536];
        for (ssize_t n; (n = ::read(m_read, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        finisher.join();
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::unique_ptr<FeedWriter> writer;

  private:
    int m_read = -1;
    std::FILE* m_out = nullptr;
};

TEST_F(FeedWriterOnAPipe, AStalledReaderGetsTheLatestValueOfAKeyAndEveryReplyAfterIt) {
    writer->Allow({1});
    // Far more than a pipe holds: the writer blocks until the test reads.
    const std::string big(1 << 20, 'x');
    writer->Post(big);
    for (int i = 0; i <= 10000; ++i) {
        std::vector<DataElement> element{Element(1, std::to_string(i))};
        writer->Store(element);
    }
    for (int i = 0; i < 100; ++i) writer->Post("reply " + std::to_string(i));

    const std::vector<std::string> lines = FinishAndReadLines();
    std::vector<std::string> data, replies;
    for (const std::string& line : lines) {
        if (line.starts_with("{\"event\":\"data\"")) {
            EXPECT_TRUE(replies.empty()) << "data stored before a reply came after it";
            data.push_back(line);
        } else if (line.starts_with("reply ")) {
            replies.push_back(line);
        } else {
            EXPECT_EQ(line, big);
        }
    }
    // At most the values taken before the writer blocked, then the latest one alone.
    ASSERT_FALSE(data.empty());
    EXPECT_LE(data.size(), 2u);
    EXPECT_NE(data.back().find(R"("items":[1,10000,0,null])"), std::string::npos) << data.back();
    ASSERT_EQ(replies.size(), 100u);
    for (size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i], "reply " + std::to_string(i));
}

}  // namespace

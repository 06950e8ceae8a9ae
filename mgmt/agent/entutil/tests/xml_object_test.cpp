// The XML object: its parses and sources, partial documents, the declaration kept beside the
// document, the SAX echo, its exception texts, and documents that name outside resources.
#include <gtest/gtest.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "mgmt/agent/entutil/xml/xml_object.h"
#include "testing/host_root.h"

namespace vg::agent {
namespace {

using xercesc::DOMNode;

// With keepGoing 1 a broken document leaves the part read so far, with 0 it throws
// CXMLObjectException. The text must outlive the object if EchoParse() is to be called, because
// that reads it again.
std::unique_ptr<CXMLAPI> parse(const char* text, int keepGoing = 1) {
  return std::make_unique<CXMLAPI>(text, kXmlSourceMemory, keepGoing, 1, "UTF-8", 1, 1, 0);
}

// Standard output of `work`, caught in a file.
template <typename Work>
std::string standardOutputOf(const std::filesystem::path& file, Work&& work) {
  // Text still buffered from before must go to the real standard output, or it would turn up in
  // the file.
  std::fflush(stdout);
  const int saved = ::dup(1);
  // O_TRUNC lets a test pass the same file several times and get only the latest output back.
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::close(out);
  work();
  // Flushed while descriptor 1 still points at the file. After the dup2 below, buffered output
  // would go to the real standard output and be missing from the result.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(XmlObjectTest, NoTextGivesAnEmptyDocumentToBuildInto) {
  const auto object = parse(nullptr);
  ASSERT_NE(object->GetXMLDocument(), nullptr);
  EXPECT_FALSE(object->GetXMLDocument()->hasChildNodes());
  EXPECT_EQ(object->GetRootElement(), nullptr);
  EXPECT_EQ(object->GetXmlDeclaration(), nullptr);
}

TEST(XmlObjectTest, AnUnclosedRootIsKeptWithKeepGoingAndThrowsWithout) {
  // Both Document and MSG are left open, and only P is complete.
  const char* text = "<Document><MSG Type=\"x\"><P Name=\"a\" Value=\"1\"/>";
  const auto object = parse(text);
  ASSERT_NE(object->GetRootElement(), nullptr);
  // The two steps down go from Document to MSG to P, so the elements that were still open are kept
  // along with the finished one.
  EXPECT_EQ(object->GetRootElement()->getFirstChild()->getFirstChild()->getNodeType(),
            DOMNode::ELEMENT_NODE);

  try {
    parse(text, 0);
    FAIL() << "no exception";
  } catch (const CXMLObjectException& exception) {
    EXPECT_EQ(exception.GetCode(), 1005);
    EXPECT_EQ(exception.GetErrorText(), "E.SAXParseException");
    EXPECT_NE(exception.GetMessage().find(
                  "The line number of the end of the text where the exception occurred=1"),
              std::string::npos)
        << exception.GetMessage();
  }
}

TEST(XmlObjectTest, DeclarationAndEntityReferencesStayInTheDocument) {
  const auto object = parse(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\"?>"
      "<!DOCTYPE a [<!ENTITY e \"xy\">]><a>&e;&amp;</a>");
  const XmlDeclaration* declaration = object->GetXmlDeclaration();
  ASSERT_NE(declaration, nullptr);
  EXPECT_EQ(declaration->version, u"1.0");
  EXPECT_EQ(declaration->encoding, u"ISO-8859-1");
  EXPECT_EQ(declaration->standalone, u"no");
  const DOMNode* first = object->GetRootElement()->getFirstChild();
  // The entity e stays a reference node and is not replaced by its text "xy", so code that walks
  // the children has to expect such nodes.
  ASSERT_EQ(first->getNodeType(), DOMNode::ENTITY_REFERENCE_NODE);
  EXPECT_EQ(std::u16string(first->getNodeName()), u"e");

  // The declaration is the document's first child: removing it leaves the rest.
  EXPECT_EQ(object->RemoveFirstChild(), 1);
  // RemoveFirstChild() counts the declaration as the first child, although it is kept apart from
  // the DOM tree. The DOM's own first node, the document type, is untouched by this call.
  EXPECT_EQ(object->GetXmlDeclaration(), nullptr);
  EXPECT_EQ(object->GetXMLDocument()->getFirstChild()->getNodeType(),
            DOMNode::DOCUMENT_TYPE_NODE);
}

TEST(XmlObjectTest, WideTextIsParsedWhole) {
  // The text has 21 UTF-16 units, which is 42 bytes. A length that mixed up the two would cut it
  // in the middle, and with keepGoing 0 that would throw. The accented letters show that the units
  // are not read as UTF-8, although "UTF-8" is passed as the encoding.
  const std::u16string text = u"  <a b=\"\u00e9t\u00e9\"><c/></a>";
  CXMLAPI object(text.c_str(), kXmlSourceMemory, 0, 1, "UTF-8", 1, 1, 0);
  ASSERT_NE(object.GetRootElement(), nullptr);
  EXPECT_EQ(std::u16string(object.GetRootElement()->getAttribute(u"b")), u"\u00e9t\u00e9");
  EXPECT_NE(object.GetRootElement()->getFirstChild(), nullptr);
}

TEST(XmlObjectTest, FileSourceAndRefusedSourceKinds) {
  testing::TempHostRoot root;
  // The name holds a space and a two-byte UTF-8 letter, so the path has to work as given, with no
  // escaping by the caller.
  const auto file = root.path() / "doc \xC3\xA9.xml";
  std::ofstream(file) << "<Document SrcID=\"x\"/>";
  CXMLAPI object(file.c_str(), kXmlSourceFile, 0, 1, "UTF-8", 1, 1, 0);
  ASSERT_NE(object.GetRootElement(), nullptr);
  EXPECT_EQ(std::u16string(object.GetRootElement()->getAttribute(u"SrcID")), u"x");

  // An unknown source kind is refused with code 1002 even though keepGoing is 1, as that flag only
  // concerns broken XML.
  for (int kind : {0, 4, -1}) {
    try {
      CXMLAPI refused("<a/>", kind, 1, 1, "UTF-8", 1, 1, 0);
      // ADD_FAILURE lets the loop go on to the other kinds, where FAIL would leave the test.
      ADD_FAILURE() << "kind " << kind << " accepted";
    } catch (const CXMLObjectException& exception) {
      EXPECT_EQ(exception.GetCode(), 1002) << kind;
    }
  }
}

TEST(XmlObjectTest, ParseIntoAddsToTheGivenDocument) {
  const auto target = parse(nullptr);
  // A document pointer in third place, where the other calls pass keepGoing, selects the
  // constructor that parses into an existing document.
  CXMLAPI into("<a><b/></a>", kXmlSourceMemory, target->GetXMLDocument(), 1, "UTF-8", 1, 1, 0);
  // Both objects now refer to one document, so the target must outlive any use of it through the
  // second object.
  EXPECT_EQ(into.GetXMLDocument(), target->GetXMLDocument());
  ASSERT_NE(target->GetXMLDocument()->getDocumentElement(), nullptr);
  EXPECT_EQ(std::u16string(target->GetXMLDocument()->getDocumentElement()->getNodeName()), u"a");

  try {
    // The cast gives the null its type, so that this is the document constructor with no document
    // and not a keepGoing of 0.
    CXMLAPI none("<a/>", kXmlSourceMemory, static_cast<xercesc::DOMDocument*>(nullptr), 1,
                 "UTF-8", 1, 1, 0);
    ADD_FAILURE() << "null document accepted";
  } catch (const CXMLObjectException& exception) {
    EXPECT_EQ(exception.GetErrorText(), "E.AccessVolation");
  }
  // A second root does not fit the document: a DOM error, code 1000.
  try {
    // The target already has the root a from the first parse, and a DOM document takes a single
    // root element.
    CXMLAPI second("<c/>", kXmlSourceMemory, target->GetXMLDocument(), 1, "UTF-8", 1, 1, 0);
    ADD_FAILURE() << "second root accepted";
  } catch (const CXMLObjectException& exception) {
    EXPECT_EQ(exception.GetCode(), 1000);
    EXPECT_NE(exception.GetErrorText().find("DOM Error during parsing: '"), std::string::npos);
  }
}

TEST(XmlObjectTest, DetachNode) {
  const auto object = parse("<a><b/></a>");
  DOMNode* child = object->GetRootElement()->getFirstChild();
  EXPECT_EQ(object->DetachNode(nullptr), 0);
  EXPECT_EQ(object->DetachNode(child), 1);
  // DetachNode() returns 1 only when it really took the node from a parent. Null and an already
  // detached node both give 0.
  EXPECT_EQ(object->DetachNode(child), 0);  // no parent any more
  EXPECT_FALSE(object->GetRootElement()->hasChildNodes());
  object->DetachRoot();
  EXPECT_EQ(object->GetXMLDocument()->getDocumentElement(), nullptr);
  // The object still hands out its root after DetachRoot(), although the document no longer has
  // one. A root element from the object is therefore no proof that the document contains it.
  EXPECT_NE(object->GetRootElement(), nullptr);
}

TEST(XmlObjectTest, EchoParseReadsTheReferencedTextAgain) {
  testing::TempHostRoot root;
  // Kept in a named string that outlives the object and can be changed in place, which the last
  // part of the test depends on.
  std::string text = "<a x=\"1&amp;2\">t&lt;<?pi data?><b/></a>";
  CXMLAPI object(text.c_str(), kXmlSourceMemory, 0, 1, "UTF-8", 1, 0, 0);
  const auto file = root.path() / "out";
  int result = 0;
  // Until EchoOn() is called the parse runs and returns 1 but prints nothing.
  EXPECT_EQ(standardOutputOf(file, [&] { result = object.EchoParse(); }), "");
  EXPECT_EQ(result, 1);

  object.EchoOn();
  // The echo is rebuilt from SAX events: the ampersand and the less-than sign are escaped again,
  // and the empty element comes out as a start and an end tag.
  EXPECT_EQ(standardOutputOf(file, [&] { object.EchoParse(); }),
            "<a x=\"1&amp;2\">t&lt;<?pi data?><b></b></a>");
  // The object read the caller's text, not a copy of it.
  text[1] = 'c';
  // Index 1 is the name in the opening tag, and size minus 2 is the name in the closing one, just
  // before the last '>'. Both must change together or the tags would not match.
  text[text.size() - 2] = 'c';
  EXPECT_EQ(standardOutputOf(file, [&] { object.EchoParse(); }),
            "<c x=\"1&amp;2\">t&lt;<?pi data?><b></b></c>");
  EXPECT_EQ(standardOutputOf(file, [&] { object.EchoText("plain"); }), "plain");
}

TEST(XmlObjectTest, ExceptionTexts) {
  XMLCh id[] = u"doc.xml";
  const xercesc::SAXParseException withoutIds(u"message", nullptr, nullptr, 7, 3);
  const xercesc::SAXParseException withIds(u"message", u"pub", id, 2, 9);
  const CXMLObjectException none(kXmlObjectSource, 10, withoutIds);
  // Missing ids are printed as "Unknow", and the source and line given to the exception close the
  // message as [source|10].
  EXPECT_EQ(none.GetMessage(),
            "The column number of the end of the text where the exception occurred=3\n"
            "The line number of the end of the text where the exception occurred=7\n"
            "e.getPublicId=Unknow\ne.getSystemId=Unknow\n[Projects\\CXMLAPI\\src\\CXMLAPI|10]");
  EXPECT_NE(CXMLObjectException(kXmlObjectSource, 1, withIds).GetMessage().find(
                "e.getPublicId=pub\ne.getSystemId=doc.xml\n"),
            std::string::npos);

  struct Case {
    CXMLObjectException exception;
    std::string text;
  };
  // The text depends on how the exception was built: a source and line give the default error with
  // any extra text before the bracket, a bare code gives its fixed name, and a code without a
  // name, such as 77, gives an empty text.
  const Case cases[] = {
      {CXMLObjectException(), "E.None"},
      {CXMLObjectException("file", 5, nullptr), "E.DefaultError, Extra info => [file|5]"},
      {CXMLObjectException("f", 1, "why"), "E.DefaultError, Extra info => why[f|1]"},
      {CXMLObjectException(1001), "E.AccessVolation"},
      {CXMLObjectException(1002), "E.CanNotInitialize"},
      {CXMLObjectException(1003), "E.CanNotCreateInstance"},
      {CXMLObjectException(1004), "E.NullFileNameOrPath"},
      {none, "E.SAXParseException"},
      {CXMLObjectException(77), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.exception.GetErrorText(), c.text);

  // Every diagnostic ends the parse, a warning as well as a fatal error.
  const auto object = parse("<a/>");
  // The handlers are called directly on an object whose parse went well, so the throw comes from
  // the handler alone.
  EXPECT_THROW(object->warning(withoutIds), CXMLObjectException);
  EXPECT_THROW(object->error(withoutIds), CXMLObjectException);
}

// A loopback listener that accepts, counts and at once closes every connection, so that a parser
// that fetched from it would fail fast instead of waiting for an answer.
class CountingListener {
 public:
  // The address is zeroed, so the port is 0 and the system picks a free one. getsockname then
  // reads back which port it was. The thread starts last, when the socket is already listening.
  CountingListener() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_socket, 16);
    socklen_t size = sizeof address;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      // accept returns a negative value once the destructor shuts the socket down, and that ends
      // the loop and the thread.
      for (int client; (client = ::accept(m_socket, nullptr, nullptr)) >= 0;) {
        // Counted before the close, so a client that sees its connection end is already in the
        // count.
        ++m_connections;
        ::close(client);
      }
    });
  }
  ~CountingListener() {
    ::shutdown(m_socket, SHUT_RDWR);  // ends the blocked accept
    // The socket is closed only after the thread has ended, since the thread still uses the
    // descriptor until then.
    m_thread.join();
    ::close(m_socket);
  }
  int port() const { return m_port; }
  int connections() const { return m_connections; }

 private:
  int m_socket;
  int m_port = 0;
  // Raised by the listener thread and read by the test thread, hence atomic.
  std::atomic<int> m_connections{0};
  std::thread m_thread;
};

TEST(XmlObjectTest, OutsideDtdsAndEntitiesAreNeitherFetchedNorRead) {
  testing::TempHostRoot root;
  const auto secret = root.path() / "secret.txt";
  std::ofstream(secret) << "SECRET";
  // Non-blocking, so that the read at the end fails at once when there are no events and doesn't
  // wait for one.
  const int watch = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // Added after the file has been written and closed, so the test's own write leaves no event.
  ASSERT_GE(::inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
  CountingListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
  const std::string fileUrl = "file://" + secret.string();

  // Covers an outside DTD by system and by public id, a general entity by http, file URL and plain
  // path, and a parameter entity by file URL and http. Each outside name leads to the listener or
  // to the watched file.
  const std::string documents[] = {
      "<!DOCTYPE a SYSTEM \"" + url + ".dtd\"><a>x</a>",
      "<!DOCTYPE a PUBLIC \"-//x//y\" \"" + url + ".dtd\"><a>x</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + url + "\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + fileUrl + "\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + secret.string() + "\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + fileUrl + "\"> %p;]><a>x</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><a>x</a>",
  };
  for (const std::string& document : documents) {
    const auto object = parse(document.c_str());
    // A parse with keepGoing may end before the root element, and then there is no content to
    // check.
    if (const auto* root = object->GetRootElement()) {
      const std::u16string content(root->getTextContent());
      EXPECT_EQ(content.find(u"SECRET"), std::u16string::npos) << document;
    }
    // EchoParse() runs a SAX parse of its own, so the refusal has to hold there as well as in the
    // DOM parse.
    CXMLAPI echo(document.c_str(), kXmlSourceMemory, 1, 1, "UTF-8", 1, 1, 0);
    try {
      echo.EchoParse();
    } catch (const CXMLObjectException&) {
      // The refused entity ends the SAX parse too.
    }
  }
  EXPECT_EQ(listener.connections(), 0);
  char events[4096];
  // A single open or read of the file would have queued an event and made this read return a
  // positive size.
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the local file was opened";
  ::close(watch);
}

TEST(XmlObjectTest, EntityExpansionIsCapped) {
  // 1110 expansions: quick to parse without a cap, so that a missing cap fails here at once.
  std::string text = "<!DOCTYPE a [<!ENTITY l0 \"lol\">";
  // Each level refers ten times to the one below, so l3 stands for 10 x 10 x 10 = 1000 copies of
  // "lol", or 3000 characters.
  for (int level = 1; level <= 3; ++level) {
    text += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) text += "&l" + std::to_string(level - 1) + ";";
    text += "\">";
  }
  text += "]><a>&l3;</a>";
  EXPECT_THROW(parse(text.c_str(), 0), CXMLObjectException);
  const auto partial = parse(text.c_str());
  ASSERT_NE(partial->GetRootElement(), nullptr);
  // Full expansion would give exactly 3000 characters, so anything shorter shows that the cap cut
  // it off while the root was kept.
  EXPECT_LT(std::u16string(partial->GetRootElement()->getTextContent()).size(), 3u * 1000);

  // Internal entities used a few times, and character references, are fine.
  EXPECT_NO_THROW(parse("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;&e;&#65;&amp;</a>", 0));
}

}  // namespace
}  // namespace vg::agent

// Public MHT component: captures a web page (an http: or https: address, or a local
// HTML file) into one MHT archive, and unpacks such an archive into an HTML file and
// a folder of part files.
//
//   ZkMht mht;
//   mht.put_Utf8(true);
//   mht.put_EmbedImages(true);
//   if (!mht.GetAndSaveMHT("http://www.example.com/", "page.mht"))
//       std::fputs(mht.lastErrorText(), stdout);
//
// Texts are `const char*`: UTF-8 when put_Utf8(true) was called, else the system's
// ANSI code page. Operations return true on success; after a failure lastErrorText()
// tells the story of that call. One caller thread at a time.
#pragma once
#include <memory>

#include "component/ZkMultiByteBase.h"

class ClsMht;
class ProgressEvent;

class ZkMht : public ZkMultiByteBase {
public:
    ZkMht();
    ~ZkMht() override;

    // Images are fetched and stored as parts (default true).
    void put_EmbedImages(bool b);
    // HTTP resources may be answered from the disk cache (default false).
    void put_FetchFromCache(bool b);
    // HTTP responses are stored in the disk cache (default false).
    void put_UpdateCache(bool b);
    // Levels of sub-folders between a cache root and its entry files, 0 to 2.
    void put_CacheLevels(int levels);
    // Adds a folder under which the disk cache keeps its entry files.
    void AddCacheRoot(const char* dirPath);
    // Parts are referenced by Content-ID instead of Content-Location (default false).
    void put_UseCids(bool b);
    // The HTML file that an unpack of the archive will write after the capture (empty,
    // the default: none). A capture whose output path names that file is refused
    // before the first request, since the unpack could only fail at its end.
    void put_UnpackHtmlPath(const char* path);

    // HTTP proxy as "host:port", with its login and password.
    void put_Proxy(const char* hostPort);
    void put_ProxyLogin(const char* login);
    void put_ProxyPassword(const char* password);
    // Seconds without data from the server before a request gives up (default 60).
    void put_ReadTimeout(int seconds);
    // SOCKS proxy: version 4 or 5 (any other value: no SOCKS), host, port (default
    // 1080), user name and (SOCKS5) password.
    void put_SocksVersion(int version);
    void put_SocksHostname(const char* host);
    void put_SocksPort(int port);
    void put_SocksUsername(const char* user);
    void put_SocksPassword(const char* password);
    // Web-site login for servers that ask for one, with its domain (NTLM, Negotiate).
    void put_WebSiteLogin(const char* login);
    void put_WebSitePassword(const char* password);
    void put_WebSiteLoginDomain(const char* domain);

    // Captures the page at url and writes the archive to mhtPath.
    bool GetAndSaveMHT(const char* url, const char* mhtPath);
    // Unpacks mhtPath: the HTML file htmlFilename goes to unpackDir ("." when empty),
    // the part files to partsDir ("html_parts" when empty).
    bool UnpackMHT(const char* mhtPath, const char* unpackDir, const char* htmlFilename,
                   const char* partsDir);

private:
    std::unique_ptr<ClsMht> m_impl;
    ProgressEvent* m_callback = nullptr;  // the caller's event object; none is installed
};

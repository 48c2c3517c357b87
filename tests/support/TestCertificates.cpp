/*
 * Builds four certificate pairs in a temporary folder by running the openssl tool: a CA, two
 * certificates signed by it with different subjectAltNames, and a self-signed one. The constructor
 * chains every step with &&. The first command that fails stops the rest and leaves Ok() false.
 */
#include "tests/support/TestCertificates.h"

#include "tests/support/ServerProcess.h"

#include <fstream>

TestCertificates::TestCertificates() {
    const auto& d = m_dir.Path();
    m_ca = d / "ca.pem";
    m_caKey = d / "ca.key";
    m_selfCert = d / "self.pem";
    m_selfKey = d / "self.key";
    // The CA must be made before either Issue call, because both sign with m_ca and m_caKey; every
    // certificate is valid for two days.
    m_ok = Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Brellin-Test-CA",
                "-keyout", serverPath(m_caKey), "-out", serverPath(m_ca)}) &&
           Issue("server", "DNS:localhost,IP:127.0.0.1,IP:::1", m_serverCert, m_serverKey) &&
           Issue("other", "DNS:elsewhere.invalid", m_otherCert, m_otherKey) &&
           Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", "-keyout",
                serverPath(m_selfKey), "-out", serverPath(m_selfCert)});
}

bool TestCertificates::Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "openssl");
    return runServerTool(arguments) == 0;
}

bool TestCertificates::Issue(const std::string& name, const std::string& subjectAltName,
                             std::filesystem::path& cert, std::filesystem::path& key) {
    const auto& d = m_dir.Path();
    key = d / (name + ".key");
    cert = d / (name + ".pem");
    const auto request = d / (name + ".csr");
    const auto extensions = d / (name + ".ext");
    // The extension file carries the subjectAltName into the signed certificate, because the x509
    // -req step adds only the extensions given through -extfile.
    std::ofstream(extensions, std::ios::binary) << "subjectAltName=" << subjectAltName << "\n";
    return Run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout", serverPath(key),
                "-out", serverPath(request)}) &&
           Run({"x509", "-req", "-days", "2", "-in", serverPath(request), "-CA", serverPath(m_ca), "-CAkey",
                serverPath(m_caKey), "-CAcreateserial", "-extfile", serverPath(extensions), "-out",
                serverPath(cert)});
}

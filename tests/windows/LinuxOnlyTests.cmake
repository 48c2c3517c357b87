# Test executables the Windows suite does not build, each with the reason. Everything else of the suite is
# built for Windows and runs under wine.
set(BRELLIN_LINUX_ONLY_TESTS
    # splice() and pipes: Windows receives into the buffer and writes (no direct receive to test).
    VornDirectReceiveTest
    # The XDG base-directory rules and user-dirs file; the Windows folders are checked in VornWindowsPathsTest.
    VornKnownFoldersTest
    # Its server is OpenSSL in memory; Schannel's handshake and checks run in VornSchannelTest against nginx.
    VornTlsSessionTest
    # The settings file and its lock: on Windows the settings live in the registry (VornRegistrySettingsTest).
    VornSettingsFileTest VornSettingsTest
    # The file-size limit (setrlimit) that plays a full disk.
    VornSegmentMergeTest
    # Hands out descriptors above 1023 with fcntl(F_DUPFD); Winsock handles are no descriptors.
    VornKQueueTest
    # Read a socket's blocking mode back with fcntl(F_GETFL), which Winsock cannot tell, or make their peers
    # with socketpair() and close them as descriptors.
    VornSocketTest VornWebSocketTest VornSocketHlsMasterTest
    # Their refusals are made with fork() and resource limits (RLIMIT_NPROC, RLIMIT_FSIZE) or file modes
    # that Windows has no counterpart of; the Windows files and lock are checked in VornWindowsPathsTest.
    # The waiting threads are checked across fork(), which Windows has not.
    VornThreadTest VornIdleThreadsTest VornFileWindowsTest VornFilePathsTest VornFolderLockTest
    # The WebM inputs are made with ffmpeg, a Linux program the Windows tests cannot start yet.
    VornMKVFileTest VornMKVMemoryTest VornMKVMuxerTest VornMKVToolsTest VornMKVWriterTest VornWebmReaderTest
    VornPairEnginesTest VornHlsDownloadTest
    # The Python websockets client and headless browsers are Linux programs.
    VornWebSocketServerTest ExtensionBrowserTest
    # Transfers against nginx, vsftpd, proxies and scripted servers: they need the native server helper.
    VornDownloadEngineTest VornIpv6DownloadTest VornFtpTransferTest
    VornHttpAuthTransferTest VornHttpTransferTest VornSocksTransferTest VornSocketHttpTest VornSocketFtpTest
    # brellin-get.exe is not ported yet.
    BrellinGetBatchTest BrellinGetFtpTest BrellinGetHlsTest BrellinGetIpv6Test BrellinGetOptionsTest
    BrellinGetPairTest BrellinGetPartsTest BrellinGetProxyTest BrellinGetRunTest BrellinGetSocksTest
    BrellinGetTerminalTest BrellinGetTest)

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
    # Hands out descriptors above 1023 with fcntl(F_DUPFD); Winsock handles are no descriptors.
    VornKQueueTest
    # Reads a socket's blocking mode and close-on-exec flag back with fcntl(F_GETFL, F_GETFD), which
    # Winsock cannot tell (its handles are made uninheritable with WSA_FLAG_NO_HANDLE_INHERIT).
    VornSocketTest
    # Their refusals are made with fork() and resource limits (RLIMIT_NPROC, RLIMIT_FSIZE) or file modes
    # that Windows has no counterpart of; the Windows files and lock are checked in VornWindowsPathsTest.
    VornThreadTest VornFileWindowsTest VornFilePathsTest VornFolderLockTest
    # Symbolic links and file modes of the atomic replace.
    VornAtomicFileTest
    # The Python websockets client and headless browsers are Linux programs.
    VornWebSocketServerTest ExtensionBrowserTest
    # They run brellin-get with fork() and signals, through a Linux pty, in the test's XDG home; a Windows
    # child would not share the test's registry home (RegOverridePredefKey is per process). brellin-get.exe's
    # console, Ctrl+C and resume, and the refusal of a second process run in BrellinGetConsoleTest.
    BrellinGetBatchTest BrellinGetFtpTest BrellinGetHlsTest BrellinGetIpv6Test BrellinGetOptionsTest
    BrellinGetPairTest BrellinGetPartsTest BrellinGetProxyTest BrellinGetRunTest BrellinGetSocksTest
    BrellinGetTerminalTest BrellinGetTest)

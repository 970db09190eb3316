# The manual pages the guide yields, as program.section: the server is a system daemon (8),
# the others are user commands (1).
set(QUORLIN_MAN_PAGES
  BrevaneQuorlinRun.8 QuorlinWinCEAdmin.1 quorlin.1 quorlin-config.1 quorlin-probe.1
  quorlin-plcsim.1 quorlin-ua.1)

-- Demo accounts, workplaces and connections of the communication service. The accounts'
-- passwords are in the README; they are stored as salted PBKDF2 keys, never in clear.
INSERT INTO CONNECTIONS (VIRT_CONNECT, USER_NAME, PASSWORD, HOST_STRING, DATABASE_TYPE) VALUES
  (1, 'qav', '', 'Provider=SQLite;Data Source=.\qav-demo.sqlite', 'ORACLE');

INSERT INTO ARMS (ARM_ID, ARM_NAME, APP_NAME, ARM_DESCR, VIRT_CONNECT) VALUES
  (1, 'Operator', 'qav', 'Call-centre operator', 1),
  (2, 'Supervisor', 'qav', 'Supervisor of the operators', 1),
  (3, 'Designer', 'qav', 'Design of screens and modules', 1);

INSERT INTO GROUPS_USERS (GRUS_ID, NAME, PASSWORD, TYPE_ID, DESCR) VALUES
  (1, 'ADMIN', '$p$186a0$IviGGfZqh7caAYe/$HTno8ev3qrhm5Tc50kmv+g', 'ADMIN', 'Administrator'),
  (2, 'IVANOV', '$p$186a0$mODyHsY5MR1t1+O3$5Vo6GZ4TyiGJtjmQVqsUsg', 'EMPLOYEE', 'Ivan Ivanov, operator'),
  (3, 'PETROV', '$p$186a0$mg7um83i1PBNgAUe$wYFNFLmTsXH1pQt2AnKlew', 'EMPLOYEE', 'Pyotr Petrov, operator'),
  (4, 'SIDOROVA', '$p$186a0$DNMCPsjkm9bjAdQy$ochVZFtjlvFIoSmNAf77BQ', 'GROUPADMIN', 'Anna Sidorova, supervisor'),
  (5, 'CLIENT1', '$p$186a0$ZvuRRXtqsLIs/7/K$JqGSEtnsta/1U+1a+cff0w', 'CUSTOMER', 'Customer desk'),
  (6, 'DESIGNER', '$p$186a0$SWHo0Oco5xsxX+Wo$dEAVSicOJKaRpgGK32Qv4w', 'DESIGNER', 'Screen designer'),
  (7, 'OPERATORS', '$p$186a0$l0GzFBPc4VVltLue$1P67CinCNSyS726TZ7huzA', 'GROUP', 'Operators'),
  (10, 'MAIL', '$p$186a0$zBvjFWpX4bfMXz+4$F3kSat9TN7GgH1emaB7wPA', 'SERVICE', 'Mail provider'),
  (11, 'SCHEDULE', '$p$186a0$cXe2c8446mTzSfeU$H8uvMXEkmmMGlHfCMqgvwQ', 'SERVICE', 'Reminder provider'),
  (12, 'FAX', '$p$186a0$a5ZZizICVoQnJyxH$aQOp11Zf6csgu7JxUtXU4w', 'SERVICE', 'Fax provider'),
  (13, 'WEB', '$p$186a0$fkmc9QDjN8AThYqe$elaHXd1Twgwa2woUha9PcA', 'SERVICE', 'Web gateway');

INSERT INTO CROSS_GROUPS_USERS (GROUP_ID, USER_ID) VALUES (7, 2), (7, 3), (7, 4);

-- Who may use which workplace; the service accounts' workplaces take their kind of message.
INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES
  (2, 1),
  (1, 2), (1, 3), (1, 4), (2, 4), (1, 5), (3, 6),
  (1, 10), (2, 10), (1, 11), (2, 11), (1, 12), (1, 13);

-- A few messages waiting in the interchange table (announced with EVENT <id>).
INSERT INTO QAVOR_INTERCHANGE (INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, TO_PERSON,
                               TO_DEVICE, EVENT_DATE, SUBJECT, DATA, SERVICE) VALUES
  (1, 'MAIL', 'IN', 'Customer', 'customer@example.com', 'IVANOV', 'ivanov@example.com',
   '2026-01-15 09:30:00', 'Order 1001', 'Please confirm the order.', ''),
  (2, 'SCHEDULE', 'IN', 'HUBRIX', '', '', '', '2026-01-15 10:00:00', 'Call the customer back', NULL, ''),
  (3, 'FAX', 'IN', 'Supplier', '+7 495 000-00-00', '', '', '2026-01-15 11:00:00', 'Price list', NULL, '');

-- New ids of the providers' rows start after the seeded ones: the Jet generator's counter
-- keeps its highest value after the row is deleted.
INSERT INTO qavor_sequences (new_id, name_executer) VALUES (1000, 'seed');
DELETE FROM qavor_sequences WHERE name_executer = 'seed';
